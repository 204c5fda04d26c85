#pragma once
// The character data of one Text event, gathered across runs, references and CDATA.
#include <cstddef>
#include <string>
#include <string_view>

#include "xml/cursor.hpp"

namespace romaudit::xml::detail {

// A view while the text is one run of one source, else a buffer.
class TextGatherer {
 public:
  std::string buf;  // the text once buffered

  void reset() {
    view_begin_ = view_end_ = nullptr;
    space_checked_ = nullptr;
    buffered_ = false;
    buf.clear();
  }

  void to_buffer() {
    if (!buffered_) {
      if (view_begin_ != nullptr) {
        buf.assign(view_begin_, view_end_);
      } else {
        buf.clear();
      }
      buffered_ = true;
    }
  }

  // After markup that splits the text: what follows cannot extend the view.
  void split() {
    if (!buffered_ && view_begin_ != nullptr) to_buffer();
  }

  // Adds [b, e); false when the text grew past the limit.
  bool add_run(const char* b, const char* e) {
    if (b == e) return true;
    if (buffered_) {
      buf.append(b, e);
      if (buf.size() > kMaxValueBytes) return false;
    } else if (view_begin_ == nullptr) {
      view_begin_ = b;
      view_end_ = e;
    } else if (view_end_ == b) {
      view_end_ = e;
    } else {
      to_buffer();
      buf.append(b, e);
    }
    return buffered_ || static_cast<std::size_t>(view_end_ - view_begin_) <= kMaxValueBytes;
  }

  // Takes the CR at p into the view when it can stay there: white space before any other
  // character is trimmed away whatever its line ends.
  bool view_cr(const char* p) {
    if (buffered_) return false;
    if (view_begin_ == nullptr) {
      view_begin_ = p;
      view_end_ = p + 1;
      space_checked_ = p;
      return true;
    }
    if (view_end_ == p && leading_space()) {
      view_end_ = p + 1;
      return true;
    }
    return false;
  }

  void add_char(char c) {
    to_buffer();
    buf += c;
  }

  // The trimmed text gathered so far (empty when it is only white space).
  std::string_view gathered() const {
    if (buffered_) return trim_space(buf);
    if (view_begin_ == nullptr) return {};
    return trim_space(
        std::string_view(view_begin_, static_cast<std::size_t>(view_end_ - view_begin_)));
  }

 private:
  // Whether the view holds only white space; checked once per byte across calls.
  bool leading_space() {
    if (space_checked_ == nullptr || space_checked_ < view_begin_) space_checked_ = view_begin_;
    while (space_checked_ < view_end_ && is_space(*space_checked_)) ++space_checked_;
    return space_checked_ == view_end_;
  }

  const char* view_begin_ = nullptr;
  const char* view_end_ = nullptr;
  const char* space_checked_ = nullptr;
  bool buffered_ = false;
};

}  // namespace romaudit::xml::detail
