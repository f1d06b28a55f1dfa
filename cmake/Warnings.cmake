# High warnings, treated as errors, for every target of ours.
add_library(blockpage_warnings INTERFACE)
target_compile_options(blockpage_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough)
