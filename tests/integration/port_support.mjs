// A free TCP port of 127.0.0.1 for the node scripts. A connection to it is closed from the listening
// end first, which leaves that end waiting out TIME_WAIT on the port: the system hands the port to no
// other socket (tests running beside this one) meanwhile, while a server that reuses addresses (ours,
// node's) can still take it.

import net from "node:net";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer((accepted) => accepted.end());
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      const client = net.connect(port, "127.0.0.1");
      client.on("error", reject);
      client.resume();
      // The listening end's close has arrived.
      client.on("end", () => {
        client.end();
        server.close(() => resolve(port));
      });
    });
  });
}
