// vorn-beat <endpoint>: runs the heartbeat towards the endpoint, with the log lines on the console.
// When the heartbeat ends by itself it prints "BeatOn returned" and exits with status 0; when it
// ends the process (the 4th receive error in a row), nothing follows its "[EXECUTE] os exit" line.

#include <cstdio>

#include "helper/grpcclient/beat.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorn-beat <endpoint>\n");
    return 2;
  }
  vorn::grpcclient::BeatOn(argv[1]);
  std::printf("BeatOn returned\n");
  std::fflush(stdout);
  return 0;
}
