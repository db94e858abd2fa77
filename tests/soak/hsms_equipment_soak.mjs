// Long run of the equipment side (vorn-hsms passive) against hosts that come and go: a secs4js host
// sends mixed primaries of every stream with default replies, a raw host pipelines S1F1 in batches
// and checks that every reply comes once, in order, with its request's system bytes, secs4js hosts
// connect and leave, one link selects and deselects in turn, eight hosts run at once, and many short
// links end in every way (Separate.req, close, reset, a frame cut off midway, no select at all). The
// equipment's RSS, descriptors, threads and log folder are sampled between the phases; descriptors and
// threads after all the links must equal those after the first few.
//
//   VORN_BIN_DIR=build/bin node tests/soak/hsms_equipment_soak.mjs
//   TRANSACTIONS=100000 RECONNECTS=1000 IN_FLIGHT=16 ...   (the defaults)
//   EQUIPMENT_ARGS="--quiet" ...   (the application hook on; the default is "--no-hook --quiet")
//   VORN_BIN_DIR=build-asan/bin ...   (cmake --build build-asan --target vorn-hsms: leaks reported at exit)
// Not part of the test suite; tests/integration/setup.sh installs secs4js.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";
import { bin, check, failures, finish, run, secs4js, sleep } from "./soak_support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { HsmsActiveCommunicator } = secs4js;

const transactions = Number(process.env.TRANSACTIONS || 100000);
const reconnects = Number(process.env.RECONNECTS || 1000);
const inFlight = Number(process.env.IN_FLIGHT || 16);
const extraArgs = (process.env.EQUIPMENT_ARGS || "--no-hook --quiet").split(" ").filter(Boolean);

function rows() {
  const text = fs.readFileSync(path.join(here, "..", "fixtures", "responders", "default_replies.tsv"), "utf8");
  const [head, ...lines] = text.split("\n").filter((l) => l.length);
  const names = head.split("\t");
  return lines.map((l) => Object.fromEntries(l.split("\t").map((v, i) => [names[i], v])))
    .filter((r) => r.action === "reply" && !r.body.startsWith("<") && !r.state);
}

function sample(pid, logFolder) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m")) || [0, 0])[1]);
  let logBytes = 0;
  let logFiles = 0;
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        logFiles++;
        logBytes += fs.statSync(p).size;
      }
    }
  };
  walk(logFolder);
  return {
    rssKB: kb("VmRSS"),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    logFiles,
    logBytes,
  };
}

async function startEquipment() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-soak-"));
  const env = { ...process.env, HOME: home, VORN_PIPE_DIR: path.join(home, "pipe") };
  const child = spawn(path.join(bin, "vorn-hsms"), ["passive", "--address", "127.0.0.1", "--port", "0", ...extraArgs],
                      { env, stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", () => reject(new Error("vorn-hsms ended: " + text)));
  });
  child.stdout.resume();
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, port, home, exited, logFolder: path.join(home, "APPDATA", "Local", "vorn", "logs", "hsms") };
}

// ---- raw HSMS framing -----------------------------------------------------------------------------

function frame(stype, stream, func, wbit, system, body = Buffer.alloc(0)) {
  const b = Buffer.alloc(14 + body.length);
  b.writeUInt32BE(10 + body.length, 0);
  b.writeUInt16BE(stype === 0 ? 0 : 0xffff, 4);
  b[6] = stype === 0 ? (stream | (wbit ? 0x80 : 0)) : 0;
  b[7] = stype === 0 ? func : 0;
  b[8] = 0;
  b[9] = stype;
  b.writeUInt32BE(system >>> 0, 10);
  body.copy(b, 14);
  return b;
}

// A raw link: frames in, parsed headers out.
class RawLink {
  constructor(port) {
    this.socket = net.connect(port, "127.0.0.1");
    this.socket.setNoDelay(true);
    this.buffer = Buffer.alloc(0);
    this.frames = [];
    this.waiters = [];
    this.closed = false;
    this.socket.on("data", (d) => {
      this.buffer = Buffer.concat([this.buffer, d]);
      while (this.buffer.length >= 4) {
        const len = this.buffer.readUInt32BE(0);
        if (this.buffer.length < 4 + len) break;
        const f = this.buffer.subarray(4, 4 + len);
        this.buffer = this.buffer.subarray(4 + len);
        this.frames.push({ stream: f[2] & 0x7f, wbit: !!(f[2] & 0x80), func: f[3], stype: f[5],
                           system: f.readUInt32BE(6), body: f.subarray(10) });
      }
      this.wake();
    });
    this.socket.on("error", () => {});
    this.socket.on("close", () => {
      this.closed = true;
      this.wake();
    });
    this.opened = new Promise((resolve) => {
      this.socket.once("connect", () => resolve(true));
      this.socket.once("close", () => resolve(false));
    });
  }
  wake() {
    for (const w of this.waiters.splice(0)) w();
  }
  async waitFrames(n, ms = 20000) {
    const until = Date.now() + ms;
    while (this.frames.length < n && !this.closed && Date.now() < until) {
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 200);
      });
    }
    return this.frames.length >= n;
  }
  async waitClosed(ms) {
    const until = Date.now() + ms;
    while (!this.closed && Date.now() < until) {
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 200);
      });
    }
    return this.closed;
  }
  write(b) {
    return new Promise((resolve) => this.socket.write(b, () => resolve()));
  }
  async select(system) {
    await this.write(frame(1, 0, 0, false, system));
    const ok = await this.waitFrames(1);
    const f = this.frames.shift();
    return ok && f && f.stype === 2 && f.system === system;
  }
}

// Select.req and Deselect.req in turn on one link, with an S1F1 answered while selected.
async function selectChurn(port, cycles) {
  const link = new RawLink(port);
  check(await link.opened, "churn host connects");
  let wrong = 0;
  for (let i = 0; i < cycles && !link.closed; i++) {
    if (!(await link.select(nextSystem()))) wrong++;
    const s = nextSystem();
    await link.write(frame(0, 1, 1, true, s));
    if (!(await link.waitFrames(1)) || link.frames[0].system !== s || link.frames[0].func !== 2) wrong++;
    link.frames.length = 0;
    const d = nextSystem();
    await link.write(frame(3, 0, 0, false, d));
    if (!(await link.waitFrames(1)) || link.frames[0].stype !== 4 || link.frames[0].system !== d) wrong++;
    link.frames.length = 0;
  }
  check(!link.closed, "churn link stays open");
  check(wrong === 0, `select churn: ${wrong} wrong or missing answers in ${cycles} cycles`);
  link.socket.end();
  await link.waitClosed(5000);
}

let systemCounter = 1;
const nextSystem = () => (systemCounter = (systemCounter + 1) >>> 0 || 1);

// ---- phases ---------------------------------------------------------------------------------------

async function secs4jsMixed(port, count) {
  const table = rows();
  const host = new HsmsActiveCommunicator({ ip: "127.0.0.1", port, deviceId: 0, isEquip: false, name: "host",
                                            linkTestInterval: 3600 * 1000, timeoutT3: 30, log: { enabled: false } });
  let unsolicited = 0;
  host.on("message", () => unsolicited++);
  host.on("error", () => {});
  await host.open();
  await host.untilConnected();
  let next = 0;
  let bad = 0;
  let lost = 0;
  const worker = async () => {
    while (next < count) {
      const r = table[next++ % table.length];
      try {
        const reply = await host.send(Number(r.stream), Number(r.function), true);
        // secs4js writes a decoded BOOLEAN true back as 0xFF; the table holds the 0x01 sent.
        const body = (reply?.body ? reply.body.toBuffer().toString("hex").toUpperCase() : "").replaceAll("2501FF", "250101");
        if (!reply || reply.stream !== Number(r.stream) || reply.func !== Number(r.reply) || reply.wBit ||
            body !== r.body) {
          if (bad++ < 5) console.log(`bad reply to S${r.stream}F${r.function}: S${reply?.stream}F${reply?.func} ${body}`);
        }
      } catch (err) {
        if (lost++ < 5) console.log(`lost reply to S${r.stream}F${r.function}: ${err.message}`);
      }
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  await host.close();
  check(bad === 0, `secs4js: ${bad} replies of ${count} differ from the table`);
  check(lost === 0, `secs4js: ${lost} replies of ${count} lost`);
  check(unsolicited === 0, `secs4js: ${unsolicited} unexpected messages`);
}

// secs4js hosts that connect, select, ask one S1F1 and leave (half of them with a Separate.req).
async function secs4jsCycles(port, cycles) {
  let failed = 0;
  for (let i = 0; i < cycles; i++) {
    const host = new HsmsActiveCommunicator({ ip: "127.0.0.1", port, deviceId: 0, isEquip: false, name: "cycle",
                                              linkTestInterval: 3600 * 1000, log: { enabled: false } });
    host.on("error", () => {});
    try {
      await host.open();
      await host.untilConnected();
      const reply = await host.send(1, 1, true);
      if (!reply || reply.func !== 2) failed++;
      if (i % 2 === 0) await host.sendSeparateReq().catch(() => {});
    } catch {
      failed++;
    }
    await host.close();
  }
  check(failed === 0, `secs4js cycles: ${failed} of ${cycles} failed`);
}

// S1F1 in batches of `batch`, written at once; replies must come in order with the request's bytes.
async function rawPipelined(port, count, batch = 64) {
  const link = new RawLink(port);
  check(await link.opened, "raw host connects");
  check(await link.select(nextSystem()), "raw host selected");
  let wrong = 0;
  for (let done = 0; done < count; done += batch) {
    const systems = Array.from({ length: batch }, nextSystem);
    await link.write(Buffer.concat(systems.map((s) => frame(0, 1, 1, true, s))));
    if (!(await link.waitFrames(batch))) {
      check(false, `raw: batch at ${done}: ${link.frames.length} of ${batch} replies`);
      break;
    }
    const got = link.frames.splice(0, batch);
    for (let i = 0; i < batch; i++) {
      if (got[i].system !== systems[i] || got[i].stream !== 1 || got[i].func !== 2) wrong++;
    }
    if (link.frames.length) check(false, `raw: ${link.frames.length} extra frames after a batch`);
    link.frames.length = 0;
  }
  check(wrong === 0, `raw: ${wrong} replies out of order or with other system bytes`);
  link.socket.end();
  await link.waitClosed(5000);
}

// One short link ended in the way `kind` names.
async function shortLink(port, kind) {
  const link = new RawLink(port);
  if (!(await link.opened)) return false;
  if (kind === "noselect") {
    link.socket.destroy();
    return true;
  }
  if (!(await link.select(nextSystem()))) {
    link.socket.destroy();
    return false;
  }
  const s = nextSystem();
  await link.write(frame(0, 1, 1, true, s));
  const answered = (await link.waitFrames(1)) && link.frames[0].system === s;
  switch (kind) {
    case "separate":
      await link.write(frame(9, 0, 0, false, nextSystem()));
      link.socket.end();
      break;
    case "end":
      link.socket.end();
      break;
    case "reset":
      link.socket.resetAndDestroy();
      break;
    case "midframe": {
      const f = frame(0, 1, 3, true, nextSystem(), Buffer.from([0x01, 0x02, 0x41, 0x01, 0x41]));
      await link.write(f.subarray(0, 9));
      link.socket.destroy();
      break;
    }
    case "deselect":
      await link.write(frame(3, 0, 0, false, nextSystem()));
      await link.waitFrames(2, 2000);
      link.socket.destroy();
      break;
  }
  return answered;
}

async function settle(pid, want, ms = 15000) {
  // Connections end on their own tasks: wait until the counts come back (or give up).
  const until = Date.now() + ms;
  let s = sample(pid, "/nonexistent");
  while (Date.now() < until && (s.fds > want.fds || s.threads > want.threads)) {
    await sleep(100);
    s = sample(pid, "/nonexistent");
  }
  return s;
}

async function main() {
  const eq = await startEquipment();
  const pid = eq.child.pid;
  const samples = [];
  const note = (label) => {
    const s = { label, ...sample(pid, eq.logFolder) };
    samples.push(s);
    console.log(JSON.stringify(s));
    return s;
  };
  note("start");

  const kinds = ["separate", "end", "reset", "midframe", "noselect", "deselect"];
  for (let i = 0; i < 12; i++) await shortLink(eq.port, kinds[i % kinds.length]);
  await sleep(500);
  const after10 = note("after 12 links");

  for (let round = 0; round < 4; round++) {
    await secs4jsMixed(eq.port, transactions / 4);
    note(`secs4js round ${round}`);
    await rawPipelined(eq.port, transactions / 4);
    note(`raw round ${round}`);
  }

  await secs4jsCycles(eq.port, reconnects);
  await sleep(500);
  note("secs4js cycles");
  await selectChurn(eq.port, reconnects);
  note("select churn");
  // Several hosts at once.
  await Promise.all(Array.from({ length: 8 }, () => secs4jsMixed(eq.port, transactions / 16)));
  note("8 hosts at once");
  await Promise.all(Array.from({ length: 8 }, () => rawPipelined(eq.port, transactions / 16)));
  note("8 raw hosts at once");

  let unanswered = 0;
  for (let i = 0; i < reconnects; i++) {
    if (!(await shortLink(eq.port, kinds[i % kinds.length]))) unanswered++;
    if ((i + 1) % 250 === 0) note(`after ${i + 1} more links`);
  }
  check(unanswered === 0, `${unanswered} of ${reconnects} short links went unanswered`);
  const settled = await settle(pid, after10);
  note("settled");
  check(settled.fds <= after10.fds, `descriptors after ${reconnects} links ${settled.fds}, after 12: ${after10.fds}`);
  check(settled.threads <= after10.threads,
        `threads after ${reconnects} links ${settled.threads}, after 12: ${after10.threads}`);

  eq.child.kill("SIGTERM");
  const stopped = await eq.exited;
  check(stopped.code === 0, "vorn-hsms ends cleanly: " + JSON.stringify(stopped));
  for (const f of failures) console.log("FAIL: " + f);
  return finish(eq.home);
}

run(main);
