// An independent host (the npm package secs4js) against the equipment side of vorn-hsms: it connects,
// selects, establishes communication and gets S1F2, S1F4, S2F18 and a Linktest.rsp. tshark captures
// the exchange: its HSMS dissector must find no malformed frame, and every reply must carry the system
// bytes of its request with the W-bit clear.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import process from "node:process";
import { L } from "secs4js";
import { check, connectHost, failures, hex, report, run, startCapture, startEquipment } from "./hsms_support.mjs";

async function main() {
  const equipment = await startEquipment(["--no-hook"]);
  const capFile = path.join(equipment.home, "exchange.pcapng");
  const capture = await startCapture(equipment.port, capFile);
  // Without root tshark cannot capture on lo: the exchange and the engine log are still checked,
  // only the dissector's reading of the frames is left out.
  const rootless = process.geteuid && process.geteuid() !== 0;
  if (!capture.ok && !rootless) {
    await equipment.stop();
    console.log("FAIL: tshark did not capture: " + capture.reason);
    return 1;
  }

  const host = await connectHost(equipment.port);

  const s1f14 = await host.send(1, 13, true, L());
  check(s1f14 && s1f14.stream === 1 && s1f14.func === 14 && !s1f14.wBit, "S1F13 answered by S1F14");
  // L,2 {B 0x00, L,2 {A "vorn", A "1.0.0.0"}}
  check(hex(s1f14?.body) === "010221010001024104766F726E4107312E302E302E30", "S1F14 body " + hex(s1f14?.body));

  const s1f2 = await host.send(1, 1, true);
  check(s1f2 && s1f2.func === 2 && hex(s1f2.body) === "0100", "S1F1 answered by S1F2 L,0");
  const s1f4 = await host.send(1, 3, true, L());
  check(s1f4 && s1f4.func === 4 && hex(s1f4.body) === "0100", "S1F3 answered by S1F4 L,0");
  const s2f18 = await host.send(2, 17, true);
  const clock = s2f18?.body ? s2f18.body.toBuffer() : Buffer.alloc(0);
  check(s2f18 && s2f18.func === 18 && clock.length === 16 && clock[0] === 0x41 && clock[1] === 14 &&
        /^\d{14}$/.test(clock.subarray(2).toString("latin1")), "S2F17 answered by S2F18 of 14 digits: " + hex(s2f18?.body));
  await host.sendLinkTestReq();
  await host.close();
  if (capture.ok) await capture.stop();
  const stopped = await equipment.stop();
  check(stopped.code === 0, "vorn-hsms ends cleanly on SIGTERM: " + JSON.stringify(stopped));
  if (capture.ok) checkCapture(capFile, equipment.port);

  // The engine log holds the lines of the exchange.
  const messages = equipment.logLines().map((l) => l.message);
  for (const want of [/^\[RECV\]Select\.req, SystemBytes="[0-9A-F]{8}"$/,
                      /^\[SEND\] S1F14 \(Establish Communications Response\)  ,SystemBytes="[0-9A-F]{8}"$/,
                      /^\[SEND\] S2F18 \(Date and Time Data\)  ,SystemBytes="[0-9A-F]{8}"$/,
                      /^\[SEND\] Linktest\.rsp, SystemBytes="[0-9A-F]{8}"$/]) {
    check(messages.some((m) => want.test(m)), "engine log line " + want);
  }
  fs.rmSync(equipment.home, { recursive: true, force: true });

  if (!capture.ok && !failures.length) {
    console.log("SKIP: the exchange is right; tshark cannot capture on lo without root (" + capture.reason +
                "), so the dissector's reading of it was not checked");
    return 77; // CTest shows 77 as skipped
  }
  return report();
}

// What tshark's HSMS dissector reads from the capture of the exchange with the equipment on `port`.
function checkCapture(capFile, port) {
  const fields = ["tcp.srcport", "hsms.header.stype", "hsms.header.stream", "hsms.header.function",
                  "hsms.header.wbit", "hsms.header.system", "_ws.malformed"];
  const args = ["-r", capFile, "-d", `tcp.port==${port},hsms`, "-T", "fields", "-E", "occurrence=a",
                "-E", "aggregator=|", "-E", "separator=\t"];
  for (const f of fields) args.push("-e", f);
  const read = spawnSync("tshark", args, { encoding: "utf8" });
  check(read.status === 0, "tshark reads the capture: " + read.stderr);
  const requests = new Map();  // system bytes -> [stype, stream, function] of the host's requests
  const replies = [];
  for (const line of read.stdout.split("\n")) {
    if (!line.trim()) continue;
    const [src, stypes, streams, functions, wbits, systems, malformed] = line.split("\t");
    check(!malformed, "malformed frame: " + line);
    if (!stypes) continue;
    const st = stypes.split("|");
    const sy = systems.split("|");
    const wb = (wbits || "").split("|");
    const fn = (functions || "").split("|");
    const sm = (streams || "").split("|");
    let dataIndex = 0;
    for (let i = 0; i < st.length; i++) {
      const isData = st[i] === "0";
      const entry = { stype: Number(st[i]), system: sy[i], wbit: isData ? wb[dataIndex] : "",
                      stream: isData ? Number(sm[dataIndex]) : 0, func: isData ? Number(fn[dataIndex]) : 0 };
      if (isData) dataIndex++;
      if (Number(src) === port) replies.push(entry);
      else requests.set(entry.system, entry);
    }
  }
  if (process.env.VERBOSE) console.log(JSON.stringify({ requests: [...requests.values()], replies }));
  const kinds = replies.map((r) => (r.stype === 0 ? `S${r.stream}F${r.func}` : `stype${r.stype}`));
  for (const want of ["stype2", "S1F14", "S1F2", "S1F4", "S2F18", "stype6"]) {
    check(kinds.includes(want), `the capture holds the reply ${want}: ${kinds.join(",")}`);
  }
  for (const r of replies) {
    const req = requests.get(r.system);
    check(req !== undefined, `reply ${JSON.stringify(r)} carries the system bytes of a request`);
    if (r.stype === 0) {
      check(r.wbit === "False" || r.wbit === "0", `reply ${JSON.stringify(r)} has W=0`);
      check(req && req.stream === r.stream && req.func + 1 === r.func, `reply ${JSON.stringify(r)} answers its request`);
    } else {
      check(req && req.stype + 1 === r.stype, `control reply ${JSON.stringify(r)} answers its request`);
    }
  }
}

run(main);
