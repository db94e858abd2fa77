// Shared pieces of the HSMS equipment tests written for node: the failed checks of a script and its
// ending, the vorn-hsms equipment in a temporary home, a secs4js host connected to it, and a live
// tshark capture of its port.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import process from "node:process";
import { HsmsActiveCommunicator } from "secs4js";

// The failed checks of the running script, in order.
export const failures = [];
export function check(cond, what) {
  if (!cond) failures.push(what);
}
// The bytes of a secs4js item in upper-case hexadecimal ("" for none).
export const hex = (item) => (item ? item.toBuffer().toString("hex").toUpperCase() : "");

// Prints each failed check, or "OK" when there is none, and gives the script's exit status.
export function report() {
  for (const f of failures) console.log("FAIL: " + f);
  if (!failures.length) console.log("OK");
  return failures.length ? 1 : 0;
}

// Runs the script's main and exits with its status; a thrown error fails the script.
export function run(main) {
  main().then((code) => process.exit(code), (err) => {
    console.log("FAIL: " + (err && err.stack ? err.stack : err));
    process.exit(1);
  });
}

export function tool(name) {
  const dir = process.env.VORN_BIN_DIR;
  return dir ? path.join(dir, name) : name;
}

// Reads lines of a stream and lets callers wait for one that matches.
export class LineWaiter {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    this.ended = false;
    let rest = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      rest += chunk;
      let i;
      while ((i = rest.indexOf("\n")) >= 0) {
        this.push(rest.slice(0, i));
        rest = rest.slice(i + 1);
      }
    });
    stream.on("end", () => {
      this.ended = true;
      for (const w of this.waiters.splice(0)) w.resolve(null);
    });
  }
  push(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((w) => {
      const m = w.re.exec(line);
      if (m) w.resolve(m);
      return !m;
    });
  }
  wait(re, ms) {
    for (const line of this.lines) {
      const m = re.exec(line);
      if (m) return Promise.resolve(m);
    }
    if (this.ended) return Promise.resolve(null);
    return new Promise((resolve) => {
      const w = { re, resolve };
      this.waiters.push(w);
      setTimeout(() => resolve(null), ms);
    });
  }
}

// Starts `vorn-hsms passive` on a free port of 127.0.0.1 with a home and pipe folder of its own.
export async function startEquipment(extraArgs = [], home = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-hsms-"))) {
  const env = { ...process.env, HOME: home, VORN_PIPE_DIR: path.join(home, "pipe") };
  const child = spawn(tool("vorn-hsms"), ["passive", "--address", "127.0.0.1", "--port", "0", ...extraArgs], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const out = new LineWaiter(child.stdout);
  const err = new LineWaiter(child.stderr);
  const m = await out.wait(/^listening on 127\.0\.0\.1:(\d+)$/, 20000);
  if (!m) {
    child.kill("SIGKILL");
    throw new Error("vorn-hsms did not start: " + err.lines.join(" | "));
  }
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    port: Number(m[1]),
    home,
    child,
    out,
    logFolder: path.join(home, "APPDATA", "Local", "vorn", "logs", "hsms"),
    // The parsed lines of the engine log files.
    logLines() {
      const lines = [];
      if (!fs.existsSync(this.logFolder)) return lines;
      for (const f of fs.readdirSync(this.logFolder).sort()) {
        if (!f.endsWith(".log")) continue;
        for (const l of fs.readFileSync(path.join(this.logFolder, f), "utf8").split("\n")) {
          if (l) lines.push(JSON.parse(l));
        }
      }
      return lines;
    },
    async stop() {
      child.kill("SIGTERM");
      const t = setTimeout(() => child.kill("SIGKILL"), 10000);
      const r = await exited;
      clearTimeout(t);
      return r;
    },
  };
}

// A secs4js host connected and selected to the equipment at `port` (no linktests, its log silent).
export async function connectHost(port) {
  const host = new HsmsActiveCommunicator({
    ip: "127.0.0.1",
    port,
    deviceId: 0,
    isEquip: false,
    name: "host",
    linkTestInterval: 3600 * 1000,
    log: { enabled: false },
  });
  await host.open();
  await host.untilConnected();
  return host;
}

// A tshark on lo for one port, writing the packets to a file. Resolves once packets of a probe
// connection show that it captures; null when tshark cannot capture here.
export async function startCapture(port, file) {
  const child = spawn("tshark", ["-l", "-P", "-i", "lo", "-f", `tcp port ${port}`, "-w", file], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const out = new LineWaiter(child.stdout);
  const err = new LineWaiter(child.stderr);
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  // A probe connection whose packets appear in tshark's output: everything sent before is captured.
  const probe = async () => {
    const seen = out.lines.length;
    await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => s.end());
      s.on("error", resolve);
      s.on("close", resolve);
    });
    const until = Date.now() + 2000;
    while (out.lines.length === seen && Date.now() < until && !out.ended) {
      await new Promise((r) => setTimeout(r, 20));
    }
    return out.lines.length > seen;
  };
  const deadline = Date.now() + 30000;
  let live = false;
  while (!live && Date.now() < deadline && !out.ended) live = await probe();
  if (!live) {
    child.kill("SIGKILL");
    return { ok: false, reason: err.lines.join(" ") };
  }
  return {
    ok: true,
    async stop() {
      await probe();
      child.kill("SIGINT");
      const t = setTimeout(() => child.kill("SIGKILL"), 30000);
      await exited;
      clearTimeout(t);
    },
  };
}
