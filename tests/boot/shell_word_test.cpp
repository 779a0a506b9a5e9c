#include <gtest/gtest.h>

#include <string>

#include "DEZeravudOroz.h"

namespace {

struct Case {
  const char* value;
  const char* word;
};

// Values the shell takes literally stay byte for byte; anything else is
// quoted so that it reaches the program as one argument.
constexpr Case kCases[] = {
    {"", ""},
    {"./setup", "./setup"},
    {"/misc/usb/update", "/misc/usb/update"},
    {"/misc/exsd/a-b_c.d+e,f:g@h%i", "/misc/exsd/a-b_c.d+e,f:g@h%i"},
    {"/misc/usb/my update", "'/misc/usb/my update'"},
    {"/x;reboot", "'/x;reboot'"},
    {"$(id)", "'$(id)'"},
    {"it's", "'it'\\''s'"},
    {"a\nb", "'a\nb'"},
    {"*", "'*'"},
};

TEST(ShellWord, QuotesOnlyWhatTheShellWouldInterpret) {
  for (const Case& c : kCases) {
    char out[64];
    ASSERT_TRUE(shell_word(c.value, out, sizeof out)) << c.value;
    EXPECT_STREQ(c.word, out) << c.value;
  }
}

TEST(ShellWord, RefusesWhatDoesNotFitAndLeavesAnEmptyWord) {
  char out[8];
  EXPECT_TRUE(shell_word("1234567", out, sizeof out));
  EXPECT_FALSE(shell_word("12345678", out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_FALSE(shell_word("a b cd", out, sizeof out));  // 8 quoted characters
  EXPECT_STREQ("", out);
}

}  // namespace
