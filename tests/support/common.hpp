// SPDX-License-Identifier: MIT
// The preamble of every test file: GoogleTest, the library's umbrella header, output capture and
// the expected-line helpers, the owners, the case names of parameterised suites, and the support
// names in scope. A test file includes this first, then what else it needs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <veridazav.h>

#include "support/capture.hpp"
#include "support/case_name.hpp"
#include "support/owners.hpp"

using namespace vy::test;
