// The program's entry point: the system's command line and console, handed to the run.
#include "main.hpp"
#include "platform.hpp"

int main(int argc, char* argv[]) {
  namespace platform = brevanta::platform;
  return brevanta::run(platform::command_line(argc, argv), platform::console_input(),
                       platform::console_output());
}
