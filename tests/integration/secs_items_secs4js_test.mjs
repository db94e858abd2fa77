// The SECS-II item bytes of "vorn-secs encode" against an independent encoder (the npm package
// secs4js): every kind at the limits of its values, empty items, and texts, byte sequences, number
// sequences and lists at the lengths where the header changes from one to two and three length bytes.
// secs4js must also read every encoding back to the same bytes. Booleans differ on purpose: secs4js
// writes true as FF, vorn 01; each side must read the other's byte as true.

import { execFileSync } from "node:child_process";
import {
  A, B, BOOLEAN, F4, F8, I1, I2, I4, I8, L, Secs2ItemList, Secs2ItemParser, U1, U2, U4, U8,
} from "secs4js";
import { check, hex, report, run, tool } from "./hsms_support.mjs";

const secs = tool("vorn-secs");
// One value of the compact notation on standard input (long values exceed the argument limit).
const encode = (notation) =>
  execFileSync(secs, ["encode", "-"], { input: notation, maxBuffer: 1 << 26 }).toString().trim().replace(/ /g, "");
const repeat = (n, text) => text.repeat(n);
const ones = (n) => Array(n).fill(1);
const list = (n, make) => new Secs2ItemList(Array.from({ length: n }, make));

const cases = [
  ["[]", L()],
  ['""', A("")],
  ['x""', B(Buffer.alloc(0))],
  ["false", BOOLEAN(false)],
  ["u1:0", U1(0)], ["u1:255", U1(255)],
  ["u2:0", U2(0)], ["u2:65535", U2(65535)],
  ["u4:0", U4(0)], ["u4:4294967295", U4(4294967295)],
  ["u8:0", U8(0n)], ["u8:18446744073709551615", U8(18446744073709551615n)],
  ["i1:-128", I1(-128)], ["i1:127", I1(127)],
  ["i2:-32768", I2(-32768)], ["i2:32767", I2(32767)],
  ["i4:-2147483648", I4(-2147483648)], ["i4:2147483647", I4(2147483647)],
  ["i8:-9223372036854775808", I8(-9223372036854775808n)], ["i8:9223372036854775807", I8(9223372036854775807n)],
  ["f4:1", F4(1)], ["f4:-0", F4(-0)], ["f4:inf", F4(Infinity)],
  ["f4:3.4028234663852886e38", F4(3.4028234663852886e38)], ["f4:1.401298464324817e-45", F4(1.401298464324817e-45)],
  ["f8:1", F8(1)], ["f8:-0", F8(-0)], ["f8:-inf", F8(-Infinity)],
  ["f8:1.7976931348623157e308", F8(1.7976931348623157e308)], ["f8:5e-324", F8(5e-324)],
  ["i1[-1 2]", I1(-1, 2)], ["i2[]", I2()], ["i2[1 2 3]", I2(1, 2, 3)], ["i4[-1 5]", I4(-1, 5)],
  ["i8[-1 5]", I8(-1n, 5n)], ["u2[]", U2()], ["u4[1 2]", U4(1, 2)], ["u8[1 2]", U8(1n, 2n)],
  ["f4[1 2]", F4(1, 2)], ["f8[1 2]", F8(1, 2)],
  ["[u2:1 []]", L(U2(1), L())],
  ['texts["A" "BC"]', L(A("A"), A("BC"))],
  ["COMMACK:0", B(Buffer.from([0]))], ["BLKDEF:-1", B(Buffer.from([0xff]))], ["ERRCODE:5", U4(5)],
  // Length bytes: 1 up to 255, 2 up to 65535, 3 beyond.
  ['"' + repeat(255, "a") + '"', A(repeat(255, "a"))],
  ['"' + repeat(256, "a") + '"', A(repeat(256, "a"))],
  ['"' + repeat(65535, "a") + '"', A(repeat(65535, "a"))],
  ['"' + repeat(65536, "a") + '"', A(repeat(65536, "a"))],
  ['x"' + repeat(255, "AB") + '"', B(Buffer.alloc(255, 0xab))],
  ['x"' + repeat(256, "AB") + '"', B(Buffer.alloc(256, 0xab))],
  ['x"' + repeat(65536, "AB") + '"', B(Buffer.alloc(65536, 0xab))],
  ["i2[" + repeat(127, "1 ") + "]", I2(...ones(127))],
  ["i2[" + repeat(128, "1 ") + "]", I2(...ones(128))],
  ["u4[" + repeat(16384, "1 ") + "]", U4(...ones(16384))],
  ["[" + repeat(255, "u1:1 ") + "]", list(255, () => U1(1))],
  ["[" + repeat(256, "u1:1 ") + "]", list(256, () => U1(1))],
  ["[" + repeat(65535, "[] ") + "]", list(65535, () => L())],
  ["[" + repeat(65536, "[] ") + "]", list(65536, () => L())],
];

async function main() {
  for (const [notation, item] of cases) {
    const what = notation.length > 40 ? notation.slice(0, 40) + "..." : notation;
    const ours = encode(notation);
    check(ours === hex(item), `${what}: vorn ${ours.slice(0, 40)}, secs4js ${hex(item).slice(0, 40)}`);
    const read = Secs2ItemParser.fromBuffer(Buffer.from(ours, "hex"));
    check(read.consumed * 2 === ours.length && hex(read.item) === ours, `${what}: secs4js reads vorn's bytes back`);
  }

  check(encode("true") === "250101", "vorn writes true as 25 01 01");
  const peerTrue = Secs2ItemParser.fromBuffer(Buffer.from("250101", "hex")).item;
  check(peerTrue instanceof BOOLEAN(true).constructor && [peerTrue.value].flat()[0] === true, "secs4js reads 25 01 01 as true");
  const ourReading = execFileSync(secs, ["decode", hex(BOOLEAN(true))]).toString().trim();
  check(ourReading === "BOOLEAN true", `vorn reads secs4js's true (${hex(BOOLEAN(true))}) as true: ${ourReading}`);
  return report();
}

run(main);
