// The program's entry point: the system's command line and console, handed to the run.
#include "console/dialogue.hpp"
#include "platform/platform.hpp"

int main(int argc, char* argv[]) {
  namespace platform = brevanta::platform;
  // First of all, so that no file the run opens can take a closed stream's place.
  platform::open_closed_standard_streams();
  platform::take_interrupts();
  const brevanta::console_facts facts = {
      .files = platform::standard_stream_files(),
      .wait_for_enter = platform::console_window_is_ours() ? platform::wait_for_enter : nullptr};
  return brevanta::run(platform::command_line(argc, argv), platform::console_input(),
                       platform::console_output(), facts);
}
