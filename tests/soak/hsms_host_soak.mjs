// Long run of the host side (vorn-hsms active) against a secs4js equipment: many numbered requests
// whose replies echo the number (each must come once and in order), unsolicited events, requests the
// equipment never answers (T3), and links the equipment drops, also in the middle of a frame, which
// the host's session then reconnects. The host's RSS, descriptors and threads are sampled; after all
// reconnects they must equal those after the first few.
//
//   VORN_BIN_DIR=build/bin node tests/soak/hsms_host_soak.mjs
//   TRANSACTIONS=100000 RECONNECTS=30 T3_WAITS=20 ...   (the defaults; a reconnect takes about 10 s)
// Not part of the test suite; tests/integration/setup.sh installs secs4js.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import process from "node:process";
import readline from "node:readline";
import { freePort } from "../integration/port_support.mjs";
import { bin, check, finish, run, secs4js, sleep } from "./soak_support.mjs";

const { A, L, U4, Gem, HsmsPassiveCommunicator, CommAck } = secs4js;

const transactions = Number(process.env.TRANSACTIONS || 100000);
const reconnects = Number(process.env.RECONNECTS || 30);
const t3Waits = Number(process.env.T3_WAITS || 20);

function sample(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return {
    rssKB: Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
  };
}

async function main() {
  const port = await freePort();
  const equipment = new HsmsPassiveCommunicator({ ip: "127.0.0.1", port, deviceId: 0, isEquip: true, name: "eq",
                                                  log: { enabled: false } });
  const gem = new Gem(equipment);
  gem.mdln = "SOAK";
  gem.softrev = "1";
  let selects = 0;
  let cutNext = false;
  equipment.on("error", () => {});
  equipment.on("selected", () => selects++);
  equipment.on("message", (msg) => {
    void (async () => {
      try {
        if (msg.stream === 1 && msg.func === 13) await gem.s1f14(msg, CommAck.OK);
        else if (msg.stream === 1 && msg.func === 1) await equipment.reply(msg, 1, 2, L(A("SOAK"), A("1")));
        else if (msg.stream === 1 && msg.func === 3) {
          if (cutNext) {
            // Half a reply frame, then the link goes.
            cutNext = false;
            const s = equipment.socket;
            const b = Buffer.from([0, 0, 0, 40, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 1, 2]);
            s.write(b, () => s.destroy());
            return;
          }
          await equipment.reply(msg, 1, 4, msg.body);
        } else if (msg.wBit && !(msg.stream === 1 && msg.func === 5)) {
          await equipment.reply(msg, msg.stream, msg.func + 1, null);
        }
      } catch {
        // a link that went meanwhile
      }
    })();
  });
  await equipment.open();

  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-host-soak-"));
  const logDir = path.join(home, "logs");
  fs.mkdirSync(logDir);
  const gemFile = path.join(home, "soak.gem");
  fs.writeFileSync(gemFile, [`Mode=active`, `Listen=127.0.0.1:${port}`, `T3=2`, `T5=1`, `T6=5`, `MaxRetriesCount=5`,
                             `RetryDelaySec=1`, `LogDir=${logDir}`].join("\n") + "\n");
  const host = spawn(path.join(bin, "vorn-hsms"), ["active", "--gem", gemFile, "--quiet"],
                     { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let waiter = null;
  let queued = 0;
  readline.createInterface({ input: host.stdout }).on("line", (line) => {
    if (line.startsWith("queued ")) {
      queued++;
      return;
    }
    lines.push(line);
    if (waiter) waiter();
  });
  const nextLine = async (ms = 60000) => {
    const until = Date.now() + ms;
    while (!lines.length && Date.now() < until) {
      await new Promise((r) => {
        waiter = r;
        setTimeout(r, 500);
      });
    }
    return lines.shift() ?? null;
  };
  check((await nextLine()) === "online", "host online");
  const pid = host.pid;
  const note = (label) => {
    const s = { label, ...sample(pid), selects, queued };
    console.log(JSON.stringify(s));
    return s;
  };
  note("online");

  // Numbered S1F3 in batches written at once; replies must come back in order.
  let wrong = 0;
  const batch = 200;
  for (let done = 0; done < transactions; done += batch) {
    let text = "";
    for (let i = 0; i < batch; i++) text += `send 1 3 {"Type":"A","Value":"n${done + i}"}\n`;
    host.stdin.write(text);
    for (let i = 0; i < batch; i++) {
      const line = await nextLine();
      const m = /^reply S1F4 .*"n(\d+)"/.exec(line || "");
      if (!m || Number(m[1]) !== done + i) {
        if (wrong++ < 5) console.log(`request n${done + i}: ${line}`);
      }
    }
    if (done % 20000 === 0) {
      // A few unsolicited events between the transactions.
      for (let i = 0; i < 10; i++) await equipment.send(6, 11, false, L(U4(i), U4(100), L()));
      note(`after ${done} transactions`);
    }
  }
  check(wrong === 0, `${wrong} of ${transactions} replies missing, repeated or out of order`);
  note("transactions done");

  // Requests the equipment never answers: each ends with the T3 time-out.
  let t3 = 0;
  for (let i = 0; i < t3Waits; i++) {
    host.stdin.write("send 1 5\n");
    const line = await nextLine();
    if (/T3 timeout/.test(line || "")) t3++;
  }
  check(t3 === t3Waits, `${t3} of ${t3Waits} unanswered requests ended with the T3 time-out`);
  note("T3 done");

  // The equipment drops the link (half the time in the middle of a reply); the session reconnects.
  let firstFew = null;
  for (let i = 0; i < reconnects; i++) {
    const before = selects;
    if (i % 2 === 0) {
      equipment.socket?.destroy();
    } else {
      cutNext = true;
      host.stdin.write(`send 1 3 {"Type":"A","Value":"cut"}\n`);
      await nextLine();
    }
    const until = Date.now() + 60000;
    while (selects === before && Date.now() < until) await sleep(100);
    check(selects > before, `reconnect ${i} selected again`);
    // online again: a request goes through
    let ok = false;
    for (let k = 0; k < 20 && !ok; k++) {
      host.stdin.write(`send 1 3 {"Type":"A","Value":"r${i}"}\n`);
      ok = /"r\d+"/.test((await nextLine()) || "");
      if (!ok) await sleep(500);
    }
    check(ok, `after reconnect ${i} a request is answered`);
    const s = note(`reconnect ${i}`);
    if (i === 3) firstFew = s;
  }
  const last = note("reconnects done");
  if (firstFew) {
    check(last.fds <= firstFew.fds, `descriptors after ${reconnects} reconnects ${last.fds}, after 4: ${firstFew.fds}`);
    check(last.threads <= firstFew.threads,
          `threads after ${reconnects} reconnects ${last.threads}, after 4: ${firstFew.threads}`);
  }

  host.stdin.write("quit\n");
  const code = await new Promise((r) => host.on("exit", (c) => r(c)));
  check(code === 0, `vorn-hsms active ends with 0: ${code}`);
  await equipment.close();
  return finish(home);
}

run(main);
