// The HSMS engine over a pushed repository: `vorn new`, the GEM file edited, `vorn push`, then
// `vorn-hsms run --store`. In the equipment role it answers an independent host (secs4js); in the host
// role `--play` plays a scenario against vorn-hsms passive and against an independent equipment
// (secs4js): "OK" for the matching reply, "FAILED" with the expected and the received SML for a wrong
// one. Bad input: a store that cannot be opened, a Listen without port, a scenario file that cannot be
// read, a play on the equipment side, no sub-command or an unknown one (the usage shows all three forms).

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";
import { L } from "secs4js";
import { LineWaiter, check, connectHost, report, startEquipment, tool } from "./hsms_support.mjs";
import { freePort } from "./port_support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-engine-"));
const home = path.join(tmp, "home");
fs.mkdirSync(home);
const env = { ...process.env, HOME: home, VORN_PIPE_DIR: path.join(tmp, "pipe") };
for (const k of ["HOMEDRIVE", "HOMEPATH", "USERPROFILE", "LOCALAPPDATA", "NO_COLOR"]) delete env[k];

// A repository made by `vorn new`, its GEM file edited, extra files written, pushed. The store's path.
function pushedRepository(name, edit, files = {}) {
  const work = path.join(tmp, "work-" + name);
  fs.mkdirSync(work);
  const made = spawnSync(tool("vorn"), ["new", name], { cwd: work, env, encoding: "utf8" });
  check(made.status === 0, `vorn new ${name}: ${made.stdout} ${made.stderr}`);
  const gem = path.join(work, "vorn", "app", "gem", ".gem");
  fs.writeFileSync(gem, edit(fs.readFileSync(gem, "utf8")));
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(work, "vorn", file), text);
  const pushed = spawnSync(tool("vorn"), ["push"], { cwd: work, env, encoding: "utf8" });
  const store = path.join(home, "APPDATA", "Local", "vorn", "repo", name, ".pd");
  check(pushed.status === 0 && fs.existsSync(store), `vorn push ${name}: ${pushed.stdout} ${pushed.stderr}`);
  return store;
}

const setListen = (listen, mode) => (text) =>
  (mode ? `Mode=${mode}\n` : "") + text.replace(/^Listen=.*$/m, `Listen=${listen}`);

// vorn-hsms run with its standard output read line by line.
function run(args) {
  const child = spawn(tool("vorn-hsms"), ["run", ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  const out = new LineWaiter(child.stdout);
  const err = new LineWaiter(child.stderr);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    out,
    err,
    exited,
    async stop() {
      child.kill("SIGTERM");
      const t = setTimeout(() => child.kill("SIGKILL"), 15000);
      const r = await exited;
      clearTimeout(t);
      return r;
    },
    async ended(ms) {
      const t = setTimeout(() => child.kill("SIGKILL"), ms);
      const r = await exited;
      clearTimeout(t);
      return r;
    },
  };
}

// The engine's console lines "time<TAB>LEVEL<TAB>message<TAB>{fields}" with the given message.
function engineLines(out, message) {
  const found = [];
  for (const line of out.lines) {
    const parts = line.split("\t");
    if (parts.length >= 3 && parts[2] === message) {
      found.push({ level: parts[1], fields: parts[3] ? JSON.parse(parts[3]) : {} });
    }
  }
  return found;
}

const kScenario = (reply, wrong) =>
  `// ask twice: the first reply as it comes, the second expected otherwise\n` +
  `-> S1F1 W\n{L\n}\n<- S1F2\n${reply}\n` +
  `-> S1F1 W\n{L\n}\n<- S1F2\n${wrong}\n`;

async function equipmentRole() {
  const port = await freePort();
  const store = pushedRepository("equip", setListen(`127.0.0.1:${port}`, "passive"));
  const engine = run(["--store", store]);
  check(await engine.out.wait(/^loaded passive$/, 20000), "equipment: loaded passive: " + engine.out.lines.join(" | "));
  check(await engine.out.wait(/^started$/, 20000), "equipment: started");
  const hsms = engineLines(engine.out, "HSMS");
  check(hsms.length === 1 && hsms[0].fields.address === `127.0.0.1:${port}` && hsms[0].fields.mode === "passive",
        "equipment: the HSMS line " + JSON.stringify(hsms));
  check(engineLines(engine.out, "SVID").length === 19, "equipment: the SVID lines of the scaffold's .sv");

  const host = await connectHost(port);
  const s1f14 = await host.send(1, 13, true, L());
  check(s1f14 && s1f14.stream === 1 && s1f14.func === 14, "equipment: S1F13 answered by S1F14");
  const s1f2 = await host.send(1, 1, true);
  check(s1f2 && s1f2.stream === 1 && s1f2.func === 2, "equipment: S1F1 answered by S1F2");
  await host.close();

  // A play on the equipment side has no host session.
  const play = path.join(tmp, "unused.vsml");
  fs.writeFileSync(play, kScenario("{L\n}", "{L\n}"));
  const stopped = await engine.stop();
  check(stopped.code === 0, "equipment: ends cleanly on SIGTERM " + JSON.stringify(stopped));
  const other = run(["--store", store, "--play", play]);
  const r = await other.ended(20000);
  check(r.code === 1 && other.out.lines.includes("not-active-mode"), "equipment: --play: " + other.out.lines.join(" | "));
}

// Plays the scenario over a repository of the host role aimed at `port`: the run's lines.
async function play(name, port, scenario) {
  const store = pushedRepository(name, setListen(`127.0.0.1:${port}`), { "play.vsml": scenario });
  const engine = run(["--store", store, "--play", path.join(tmp, "work-" + name, "vorn", "play.vsml")]);
  const r = await engine.ended(90000);
  check(r.code === 0 && engine.out.lines.includes("played"), `${name}: the play ends: ${JSON.stringify(r)} ` +
        engine.out.lines.join(" | ") + engine.err.lines.join(" | "));
  check(engine.out.lines.includes("loaded active"), `${name}: loaded active`);
  const vsml = engineLines(engine.out, "VSML");
  check(vsml.length === 2 && vsml.every((l) => l.fields.key === "\\play.vsml"), `${name}: the stored scenario ` +
        JSON.stringify(vsml));
  return engine.out;
}

function checkVerdicts(name, out, received, wrongExpected) {
  const ok = engineLines(out, "OK");
  check(ok.length === 1 && ok[0].level === "INFO" && ok[0].fields.EXPECTED === received &&
        ok[0].fields.RECEIVED === received, `${name}: OK line ` + JSON.stringify(ok));
  const failed = engineLines(out, "FAILED");
  check(failed.length === 1 && failed[0].level === "ERROR" && failed[0].fields.EXPECTED === wrongExpected &&
        failed[0].fields.RECEIVED === received, `${name}: FAILED line ` + JSON.stringify(failed));
  check(engineLines(out, "SEND (Are You There Request)").length === 2, `${name}: two sends`);
}

async function hostRoleAgainstOurEquipment() {
  const equipment = await startEquipment(["--quiet"]);
  const out = await play("host1", equipment.port, kScenario("{L\n}", "{L[1]\n{A\nnothing\n}\n}"));
  checkVerdicts("own equipment", out, "<L>", '<L [1] <A [7] "nothing">>');
  const stopped = await equipment.stop();
  check(stopped.code === 0, "own equipment ends cleanly");
}

async function hostRoleAgainstSecs4js() {
  const port = await freePort();
  const peer = spawn("node", [path.join(here, "hsms_host_peer.mjs"), String(port)], { stdio: ["pipe", "pipe", "pipe"] });
  const peerOut = new LineWaiter(peer.stdout);
  check(await peerOut.wait(/^listening$/, 20000), "secs4js equipment listens");
  const reply = "{L[2]\n{A\nPEER-EQ\n}\n{A\n4.7\n}\n}";
  const out = await play("host2", port, kScenario(reply, "{L[2]\n{A\nPEER-EQ\n}\n{A\n4.8\n}\n}"));
  checkVerdicts("secs4js equipment", out, '<L [2] <A [7] "PEER-EQ"> <A [3] "4.7">>',
                '<L [2] <A [7] "PEER-EQ"> <A [3] "4.8">>');
  check(peerOut.lines.filter((l) => /^recv S1F1 /.test(l)).length === 2, "secs4js equipment got two S1F1");
  peer.stdin.end("quit\n");
  await new Promise((resolve) => peer.on("exit", resolve));
}

// A scenario that answers the equipment's S6F11 with S6F12: the reply carries the system bytes of the
// S6F11, so secs4js closes its transaction with it instead of seeing an unsolicited S6F12.
async function hostRoleRepliesToSecs4js() {
  const port = await freePort();
  const peer = spawn("node", [path.join(here, "hsms_host_peer.mjs"), String(port)], { stdio: ["pipe", "pipe", "pipe"] });
  const peerOut = new LineWaiter(peer.stdout);
  check(await peerOut.wait(/^listening$/, 20000), "secs4js equipment listens");
  const scenario = "<- S6F11 W\n{L[3]\n{U4\n1\n}\n{U4\n100\n}\n{L\n}\n}\n-> S6F12\n{B\n0\n}\n";
  const played = play("host4", port, scenario);
  // The event goes out once the host has established communication.
  if (await peerOut.wait(/^recv S1F13 /, 60000)) peer.stdin.write("event-w\n");
  const out = await played;
  check(engineLines(out, "OK").length === 1, "event: the scenario took the S6F11");
  const event = await peerOut.wait(/^event (replied|error)/, 60000);
  const sent = peerOut.lines.find((l) => l.startsWith("event replied"));
  check(event && sent && /^event replied S6F12 \d+$/.test(sent), "secs4js got S6F12 as the reply to its S6F11: " +
        peerOut.lines.join(" | "));
  check(!peerOut.lines.some((l) => /^recv S6F12 /.test(l)), "no unsolicited S6F12: " + peerOut.lines.join(" | "));
  peer.stdin.end("quit\n");
  await new Promise((resolve) => peer.on("exit", resolve));
}

async function badInput() {
  const missing = run(["--store", path.join(tmp, "no-folder", ".pd")]);
  const r1 = await missing.ended(20000);
  check(r1.code === 1 && missing.out.lines.some((l) => l.includes("[HSMS] Failed to open db: ")),
        "missing store: " + missing.out.lines.join(" | "));

  const noPort = pushedRepository("noport", setListen("localhost", "passive"));
  const engine = run(["--store", noPort]);
  check(await engine.out.wait(/^loaded none$/, 20000), "Listen without port: nothing chosen " + engine.out.lines.join(" | "));
  check(await engine.out.wait(/\[HSMS\] Listen has no port: localhost/, 5000), "Listen without port: logged");
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(engine.child.exitCode === null, "Listen without port: the process keeps running");
  const stopped = await engine.stop();
  check(stopped.code === 0, "Listen without port: ends on SIGTERM " + JSON.stringify(stopped));

  // GEM settings that start no side are said so on the log, not only by the absence of a side.
  const blocked = path.join(tmp, "a-file");
  fs.writeFileSync(blocked, "");
  const startsNothing = [
    ["badport", setListen("127.0.0.1:60a", "passive"), "[HSMS] Listen has a port that is not a number: 127.0.0.1:60a"],
    ["nolog", (text) => setListen("127.0.0.1:1")(text).replace(/^LogDir=.*$/m, `LogDir=${blocked}/hsms`),
     "[HSMS] Failed to make the active side: "],
  ];
  for (const [name, edit, line] of startsNothing) {
    const none = run(["--store", pushedRepository(name, edit)]);
    check(await none.out.wait(/^loaded none$/, 20000), `${name}: nothing chosen ` + none.out.lines.join(" | "));
    const said = await none.out.wait(/\[HSMS\] /, 5000);
    check(said && said.input.startsWith(line), `${name}: logged ` + none.out.lines.join(" | "));
    const ended = await none.stop();
    check(ended.code === 0, `${name}: ends on SIGTERM ` + JSON.stringify(ended));
  }

  // A scenario file that cannot be read, on a host session that is online.
  const equipment = await startEquipment(["--quiet"]);
  const store = pushedRepository("host3", setListen(`127.0.0.1:${equipment.port}`));
  const unread = run(["--store", store, "--play", path.join(tmp, "absent.vsml")]);
  const r2 = await unread.ended(60000);
  check(r2.code === 1 && unread.out.lines.includes("play failed") &&
        unread.out.lines.some((l) => l.startsWith("error: ") && l.includes("absent.vsml")),
        "unreadable scenario: " + unread.out.lines.join(" | "));
  await equipment.stop();
}

// Without a sub-command, or with an unknown one, the usage names all three, the "run" of the README among them.
function usage() {
  for (const args of [[], ["--help"], ["runn"]]) {
    const r = spawnSync(tool("vorn-hsms"), args, { env, encoding: "utf8" });
    const forms = ["vorn-hsms passive [", "vorn-hsms active --gem FILE", "vorn-hsms run --store PD [--play FILE]"];
    check(r.status === 2 && forms.every((f) => r.stderr.includes(f)),
          `usage of vorn-hsms ${JSON.stringify(args)}: ${r.status} ${r.stderr}`);
  }
}

async function main() {
  usage();
  await equipmentRole();
  await hostRoleAgainstOurEquipment();
  await hostRoleAgainstSecs4js();
  await hostRoleRepliesToSecs4js();
  await badInput();
  const code = report();
  fs.rmSync(tmp, { recursive: true, force: true });
  return code;
}

process.exit(await main());
