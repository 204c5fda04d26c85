#pragma once
// Until xml.cpp is written against the one include root.
#include "src/core/hash.hpp"
