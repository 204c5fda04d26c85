#pragma once
// Code point ranges for the quoted renderings, generated from the Unicode Character
// Database by tools/gen_unicode_tables.py (see unicode_tables.cpp).
#include <span>

namespace romaudit::unicode {

// An inclusive range of code points. Each table is sorted, disjoint and maximal.
struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const std::span<const CodeRange> printable_ranges;
extern const std::span<const CodeRange> grapheme_extend_ranges;

}  // namespace romaudit::unicode
