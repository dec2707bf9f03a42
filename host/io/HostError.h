#pragma once
// The base of every error our host throws for the user: its message is one sentence that says
// what failed and, where it can, what to do. Standard library only, so that the portable rooms
// (the tree walk) derive from it too.

#include <stdexcept>

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
