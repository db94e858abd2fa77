// An independent host (the npm package secs4js) sends a sample of primaries of every stream with
// default replies to the equipment side of vorn-hsms: the first, the last and every header-only one of
// each stream. Each reply must be decoded by secs4js into the message and body of the golden table.
// Stream 9 has no primaries that are answered; its S9F1 is sent without the W-bit and stays unanswered.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { check, connectHost, hex, report, run, startEquipment } from "./hsms_support.mjs";

function fixtureRows() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const text = fs.readFileSync(path.join(here, "..", "fixtures", "responders", "default_replies.tsv"), "utf8");
  const [head, ...lines] = text.split("\n").filter((l) => l.length);
  const names = head.split("\t");
  return lines.map((l) => Object.fromEntries(l.split("\t").map((v, i) => [names[i], v])));
}

function sample(rows) {
  const byStream = new Map();
  for (const r of rows) {
    if (r.action !== "reply" || r.body.startsWith("<")) continue;
    if (!byStream.has(r.stream)) byStream.set(r.stream, []);
    byStream.get(r.stream).push(r);
  }
  const picked = [];
  for (const list of byStream.values()) {
    const chosen = new Set([list[0], list[list.length - 1], ...list.filter((r) => r.body === "")]);
    picked.push(...chosen);
  }
  return picked;
}

async function main() {
  const equipment = await startEquipment(["--no-hook"]);
  const host = await connectHost(equipment.port);

  const rows = sample(fixtureRows());
  const streams = new Set(rows.map((r) => r.stream));
  check(streams.size === 18, "the sample covers the 18 streams with answered primaries: " + [...streams].join(","));
  for (const r of rows) {
    const name = `S${r.stream}F${r.function}`;
    let reply = null;
    try {
      reply = await host.send(Number(r.stream), Number(r.function), true);
    } catch (err) {
      check(false, `${name} gets a reply: ${err}`);
      continue;
    }
    check(reply && reply.stream === Number(r.stream) && reply.func === Number(r.reply) && !reply.wBit,
          `${name} answered by S${r.stream}F${r.reply} with W=0: ${reply && `S${reply.stream}F${reply.func}`}`);
    check(hex(reply?.body) === r.body, `${name} body ${hex(reply?.body)}, want ${r.body}`);
  }
  await host.send(9, 1, false);
  await host.sendLinkTestReq();
  await host.close();
  const stopped = await equipment.stop();
  check(stopped.code === 0, "vorn-hsms ends cleanly on SIGTERM: " + JSON.stringify(stopped));

  const messages = equipment.logLines().map((l) => l.message);
  check(messages.some((m) => /^\[RECV\] S9F1 \(Unknown Device ID\)  ,SystemBytes="[0-9A-F]{8}"$/.test(m)),
        "S9F1 is logged under its name");
  check(!messages.some((m) => m.startsWith("[SEND] S9F")), "S9F1 is not answered");
  fs.rmSync(equipment.home, { recursive: true, force: true });

  return report();
}

run(main);
