// The folder watcher's text diff against the npm package diff-match-patch, an independent
// implementation of the same algorithm with the same defaults (a time limit of one second and the
// line pass): for generated edits of SML-like files (lines dropped, added, replaced and changed by a
// character, line feeds at the end or not) vorn-diff must give the same runs, with and without the
// time limit. The package may give a run without text between two of one kind; the watcher reports
// none, so such a run is left out and its neighbours joined before the comparison.

import { spawnSync } from "node:child_process";
import DiffMatchPatch from "diff-match-patch";
import { check, report, run, tool } from "./hsms_support.mjs";

const kPairs = 1500;

// A small generator of its own (mulberry32), so every run tests the same pairs.
function generator(seed) {
  let s = seed;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makePairs(count) {
  const rand = generator(20241021);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const words = ["S1F1", "S2F41", "W", "L,0", "L,2", "<A 'x'>", "<U4 1>", "<B 0x01>", "num", "key", "BACKUP", ".", ">",
                 "<A 'température'>", "温度"];
  const line = () => {
    const w = [];
    for (let n = 1 + Math.floor(rand() * 4); n > 0; n--) w.push(pick(words));
    return w.join(pick([" ", " ", "  ", "\t"]));
  };
  const pairs = [];
  for (let i = 0; i < count; i++) {
    const before = [];
    for (let n = 3 + Math.floor(rand() * 30); n > 0; n--) before.push(line());
    const after = [];
    const kept = rand();  // the share of lines left as they are
    for (const l of before) {
      const r = (rand() - kept) / (1 - kept);
      if (r < 0) after.push(l);
      else if (r < 0.25) continue;
      else if (r < 0.5) after.push(line());
      else if (r < 0.75) after.push(l, line());
      else {
        const chars = [...l];
        chars[Math.floor(rand() * chars.length)] = pick(["Z", " ", "1", "\n"]);
        after.push(chars.join(""));
      }
    }
    const end = () => pick(["\n", "\n", ""]);
    pairs.push([before.join("\n") + end(), after.join("\n") + end()]);
  }
  return pairs;
}

function ours(pairs, args) {
  let input = "";
  for (const [a, b] of pairs) input += `${Buffer.byteLength(a)} ${Buffer.byteLength(b)}\n${a}${b}`;
  const done = spawnSync(tool("vorn-diff"), args, { input, maxBuffer: 1 << 28 });
  check(done.status === 0, `vorn-diff ${args.join(" ")} exits 0 (${done.status}): ${done.stderr}`);
  return done.stdout.toString().split("\n").slice(0, pairs.length).map((line) =>
    line === "" ? [] : line.split(" ").map((r) => {
      const [op, hex] = r.split(":");
      return [Number(op), Buffer.from(hex, "hex").toString("utf8")];
    }));
}

function theirs(dmp, a, b) {
  const runs = [];
  for (const d of dmp.diff_main(a, b)) {
    if (d[1] === "") continue;
    if (runs.length && runs[runs.length - 1][0] === d[0]) runs[runs.length - 1][1] += d[1];
    else runs.push([d[0], d[1]]);
  }
  return runs;
}

async function main() {
  const pairs = makePairs(kPairs);
  for (const [args, timeout] of [[[], 1.0], [["--untimed"], 0]]) {
    const dmp = new DiffMatchPatch();
    dmp.Diff_Timeout = timeout;
    const got = ours(pairs, args);
    let differ = 0;
    pairs.forEach(([a, b], i) => {
      const want = theirs(dmp, a, b);
      if (JSON.stringify(got[i]) === JSON.stringify(want)) return;
      if (++differ <= 3) {
        check(false, `pair ${i} ${args.join(" ")}: ${JSON.stringify(a)} -> ${JSON.stringify(b)}\n  ours:   ` +
                     `${JSON.stringify(got[i])}\n  theirs: ${JSON.stringify(want)}`);
      }
    });
    check(differ === 0, `${differ} of ${pairs.length} pairs differ ${args.join(" ")}`);
  }
  return report();
}

run(main);
