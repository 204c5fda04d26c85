#pragma once
// Until xml.cpp is written against the one include root.
#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
