#include <gtest/gtest.h>

#include "xml/xml.hpp"

TEST(Xml, Constructs) {
  romaudit::xml::Parser parser("<a/>");
}
