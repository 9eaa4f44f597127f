// Prints every key the configuration file accepts, one a line: "key" for the
// top level, "section.key" for the keys of a section. Not installed: the
// package check holds the manual page of the file to this list.
#include <iostream>

#include "config/keys.h"

int main() {
  for (const krel::config::keys::Section& section : krel::config::keys::Sections()) {
    for (std::string_view key : section.keys) {
      if (!section.name.empty()) std::cout << section.name << '.';
      std::cout << key << '\n';
    }
  }
  return std::cout.good() ? 0 : 1;
}
