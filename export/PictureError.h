#pragma once
// What the pictures of the titles fail with: one sentence, or the part of one that says why.

#include <stdexcept>

namespace pictures {

class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pictures
