// An independent HSMS equipment for the host-side tests, over the npm package secs4js.
//
//   node hsms_host_peer.mjs PORT
//
// Listens on 127.0.0.1:PORT, answers S1F13 with S1F14 (COMMACK 0, MDLN "PEER-EQ", SOFTREV "4.7") and
// S1F1 with S1F2 <L <A "PEER-EQ"> <A "4.7">>. Prints one line per event: "listening", "selected",
// "recv S<s>F<f> <system bytes>". Commands on standard input, answered by one line each:
//   linktest   sends a Linktest.req: "linktest ok" or "linktest error <text>"
//   event      sends S6F11 without the wait bit: "event sent" or "event error <text>"
//   event-w    sends S6F11 with the wait bit: "event replied S<s>F<f> <system bytes>" once its reply
//              comes, or "event error <text>" (T3, or the link closed first)
//   quit       closes and exits

import { createInterface } from "node:readline";
import { A, L, U4, Gem, HsmsPassiveCommunicator, CommAck } from "secs4js";

const port = Number(process.argv[2]);
const equipment = new HsmsPassiveCommunicator({
  ip: "127.0.0.1",
  port,
  deviceId: 1,
  isEquip: true,
  name: "peer",
});
const gem = new Gem(equipment);
gem.mdln = "PEER-EQ";
gem.softrev = "4.7";

const say = (line) => process.stdout.write(line + "\n");

equipment.on("error", () => {});
equipment.on("selected", () => say("selected"));
equipment.on("message", (msg) => {
  void (async () => {
    say(`recv S${msg.stream}F${msg.func} ${msg.systemBytes}`);
    try {
      if (msg.stream === 1 && msg.func === 13) await gem.s1f14(msg, CommAck.OK);
      else if (msg.stream === 1 && msg.func === 1) await equipment.reply(msg, 1, 2, L(A("PEER-EQ"), A("4.7")));
    } catch (err) {
      say(`reply error ${err.message}`);
    }
  })();
});

await equipment.open();
say("listening");

const input = createInterface({ input: process.stdin });
input.on("line", (line) => {
  void (async () => {
    const word = line.trim();
    if (word === "linktest") {
      try {
        await equipment.sendLinkTestReq();
        say("linktest ok");
      } catch (err) {
        say(`linktest error ${err.message}`);
      }
    } else if (word === "event") {
      try {
        await equipment.send(6, 11, false, L(U4(1), U4(100), L()));
        say("event sent");
      } catch (err) {
        say(`event error ${err.message}`);
      }
    } else if (word === "event-w") {
      try {
        const r = await equipment.send(6, 11, true, L(U4(1), U4(100), L()));
        say(`event replied S${r.stream}F${r.func} ${r.systemBytes}`);
      } catch (err) {
        say(`event error ${err.message}`);
      }
    } else if (word === "quit") {
      await equipment.close();
      process.exit(0);
    }
  })();
});
input.on("close", () => {
  void equipment.close().then(() => process.exit(0));
});
