// Shared pieces of the node soak runs: the programs' folder, secs4js from the integration tests'
// node_modules, the failed checks (each printed at once, as a run takes long) and the run's ending.

import fs from "node:fs";
import path from "node:path";
import process from "node:process";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export const bin = process.env.VORN_BIN_DIR || path.join(here, "..", "..", "build", "bin");
export const secs4js = await import(
  pathToFileURL(path.join(here, "..", "integration", "node_modules", "secs4js", "lib", "index.js")).href);

export const failures = [];
export function check(cond, what) {
  if (!cond) {
    failures.push(what);
    console.log("FAIL: " + what);
  }
}
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// "OK" and the home removed when no check failed, else the home kept for a look; the exit status.
export function finish(home) {
  if (!failures.length) {
    console.log("OK");
    fs.rmSync(home, { recursive: true, force: true });
  } else {
    console.log("home kept: " + home);
  }
  return failures.length ? 1 : 0;
}

// Runs the soak's main and exits with its status; a thrown error fails the run.
export function run(main) {
  main().then((c) => process.exit(c), (e) => {
    console.log("FAIL: " + (e && e.stack ? e.stack : e));
    process.exit(1);
  });
}
