// The npm package secs4js as host, sending S1F1 and waiting for S1F2, against two equipments in the
// same run: vorn-hsms (default responders, engine log file on, no application hook) and secs4js's own
// passive side answering S1F2 L,0 (in a node process of its own). Prints round trips per second of
// each, one at a time and 16 in flight (medians of interleaved repetitions), and the ratios. A third
// equipment, vorn-bare-equipment (fixed replies to Select.req and S1F1, no decoding or logging), shows
// how much of each round trip is the host's own: no equipment's ratio to the secs4js pair can go far
// beyond that bare rate's.
//
//   node bench/bench_hsms_secs4js.mjs            (VORN_BIN_DIR names the folder of both programs)
//   ROUND_TRIPS=10000 REPETITIONS=5 node bench/bench_hsms_secs4js.mjs   (the defaults)

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import process from "node:process";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const secs4jsPath = path.join(here, "..", "tests", "integration", "node_modules", "secs4js", "lib", "index.js");
if (!fs.existsSync(secs4jsPath)) {
  console.log("SKIP: secs4js is not installed (run tests/integration/setup.sh)");
  process.exit(0);
}
const { HsmsActiveCommunicator, HsmsPassiveCommunicator, L } = await import(pathToFileURL(secs4jsPath).href);

const roundTrips = Number(process.env.ROUND_TRIPS || 10000);
const repetitions = Number(process.env.REPETITIONS || 5);
const quiet = { enabled: false };

// The secs4js equipment, run as a child of this script: `equipment <port>`.
if (process.argv[2] === "equipment") {
  const equipment = new HsmsPassiveCommunicator({
    ip: "127.0.0.1", port: Number(process.argv[3]), deviceId: 0, isEquip: true, name: "equipment", log: quiet,
  });
  equipment.on("message", (msg) => {
    if (msg.stream === 1 && msg.func === 1) void equipment.reply(msg, 1, 2, L());
  });
  await equipment.open();
  console.log("listening");
  await new Promise(() => {});
}

function lines(stream, onLine) {
  let rest = "";
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    rest += chunk;
    let i;
    while ((i = rest.indexOf("\n")) >= 0) {
      onLine(rest.slice(0, i));
      rest = rest.slice(i + 1);
    }
  });
}

function startChild(cmd, args, env, ready) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${cmd} did not start`)), 20000);
    lines(child.stdout, (line) => {
      const m = ready.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m });
      }
    });
    child.on("exit", (code) => reject(new Error(`${cmd} ended with ${code}`)));
  });
}

async function freePort() {
  const net = await import("node:net");
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function measure(port, inFlight) {
  const host = new HsmsActiveCommunicator({
    ip: "127.0.0.1", port, deviceId: 0, isEquip: false, name: "host", linkTestInterval: 3600 * 1000, log: quiet,
  });
  await host.open();
  await host.untilConnected();
  for (let i = 0; i < 200; i++) await host.send(1, 1, true);  // warm-up
  const started = process.hrtime.bigint();
  let done = 0;
  const worker = async () => {
    while (done < roundTrips) {
      done++;
      const reply = await host.send(1, 1, true);
      if (!reply || reply.func !== 2) throw new Error("no S1F2");
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await host.close();
  return done / seconds;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-bench-secs4js-"));
const binDir = process.env.VORN_BIN_DIR || "";
const bin = path.join(binDir, "vorn-hsms");
const ours = await startChild(bin, ["passive", "--address", "127.0.0.1", "--port", "0", "--no-hook", "--quiet"],
                              { ...process.env, HOME: home, VORN_PIPE_DIR: path.join(home, "pipe") },
                              /^listening on 127\.0\.0\.1:(\d+)$/);
const theirPort = await freePort();
const theirs = await startChild(process.execPath, [fileURLToPath(import.meta.url), "equipment", String(theirPort)],
                                process.env, /^listening$/);
const bare = await startChild(path.join(binDir, "vorn-bare-equipment"), [], process.env,
                              /^listening on 127\.0\.0\.1:(\d+)$/);
const barePort = Number(bare.match[1]);
// Loopback speed on a shared machine drifts from minute to minute: each rate is the median of
// interleaved repetitions, the three equipments taking turns.
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
try {
  for (const inFlight of [1, 16]) {
    const runs = { vorn: [], peer: [], ceiling: [] };
    for (let i = 0; i < repetitions; i++) {
      runs.vorn.push(await measure(Number(ours.match[1]), inFlight));
      runs.peer.push(await measure(theirPort, inFlight));
      runs.ceiling.push(await measure(barePort, inFlight));
    }
    results.push({ inFlight, vorn: median(runs.vorn), peer: median(runs.peer), ceiling: median(runs.ceiling) });
  }
} finally {
  ours.child.kill("SIGTERM");
  theirs.child.kill("SIGTERM");
  bare.child.kill("SIGTERM");
  fs.rmSync(home, { recursive: true, force: true });
}
for (const r of results) {
  const ratio = r.vorn / r.peer;
  console.log(`secs4js host, ${String(r.inFlight).padStart(2)} in flight: vorn-hsms ${r.vorn.toFixed(0)} /s, ` +
              `secs4js equipment ${r.peer.toFixed(0)} /s = ${ratio.toFixed(2)}x (target 2x: ${ratio >= 2 ? "yes" : "no"}); ` +
              `bare equipment ${r.ceiling.toFixed(0)} /s (${(r.ceiling / r.peer).toFixed(2)}x the secs4js pair; ` +
              `vorn-hsms at ${(100 * r.vorn / r.ceiling).toFixed(0)}% of it)`);
}
process.exit(0);
