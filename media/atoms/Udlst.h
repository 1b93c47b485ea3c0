#pragma once
// A user data list entry. Declared for the user data atom;
// nothing creates, reads or writes one.

#include <cstdint>
#include <string>

class Udlst {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  std::string data;
};
