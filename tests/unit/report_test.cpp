// Failure reports: the step line, then the system's text for the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/report.h"
#include "fake/fake_platform.h"
#include "unit/stderr_capture.h"

namespace {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFake();
    Fake().messages[ERROR_SUCCESS] = "The operation completed successfully.\r\n";
    Fake().messages[ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
    Fake().messages[ERROR_NO_SUCH_PRIVILEGE] = "A specified privilege does not exist.\r\n";
  }
  void TearDown() override { ResetFake(); }
};

struct ReportCase {
  const char* name;
  bool lsaStatus;  // the value is an LSA status, reported through ReportLsaError
  uint32_t value;
  const char* step;
  LANGID userLanguage;
  DWORD formattedCode;
  const char* expected;
};

TEST_F(ReportTest, WritesStepLineThenSystemText) {
  const ReportCase cases[] = {
      {"code with text", false, 5, "OpenPolicy", 0x0409, 5, "OpenPolicy error!\nAccess is denied.\r\n"},
      {"code zero", false, 0, "GetAccountSid", 0x0409, 0,
       "GetAccountSid error!\nThe operation completed successfully.\r\n"},
      {"code without text", false, 1332, "GetAccountSid", 0x0409, 1332, "GetAccountSid error!\n"},
      {"user language passed on", false, 5, "OpenPolicy", 0x0407, 5,
       "OpenPolicy error!\nAccess is denied.\r\n"},
      {"status converted first", true, 0xC0000060, "AddUserRightToAccount", 0x0409, 1313,
       "AddUserRightToAccount error!\nA specified privilege does not exist.\r\n"},
      {"status without code", true, 0xC0000999, "AddUserRightToAccount", 0x0409, 317,
       "AddUserRightToAccount error!\n"},
  };
  for (const ReportCase& row : cases) {
    SetUp();
    Fake().userLanguage = row.userLanguage;
    StderrCapture capture;
    if (row.lsaStatus) {
      ReportLsaError(static_cast<NTSTATUS>(row.value), row.step);
    } else {
      ReportError(row.value, row.step);
    }
    EXPECT_EQ(row.expected, capture.Finish()) << row.name;
    bool hadText = Fake().messages.count(row.formattedCode) != 0;
    // A code without text is asked for once more, in language 0.
    const std::vector<DWORD> languages =
        hadText ? std::vector<DWORD>{row.userLanguage} : std::vector<DWORD>{row.userLanguage, 0};
    EXPECT_EQ(languages, Fake().formattedLanguages) << row.name;
    EXPECT_EQ(std::vector<DWORD>(languages.size(), row.formattedCode), Fake().formattedCodes) << row.name;
    EXPECT_EQ(0, Fake().liveTexts) << row.name;
    EXPECT_EQ(hadText ? 1 : 0, CountCalls("WriteFile")) << row.name;
    EXPECT_EQ(hadText ? 1 : 0, CountCalls("LocalFree")) << row.name;
  }
}

// The user's language is that of the regional format, which may have no
// texts installed (ERROR_MUI_FILE_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND):
// the text then comes from language 0, and is released once. When that fails
// too, the step line stands alone.
constexpr DWORD kMuiFileNotFound = 15100;

struct FallbackCase {
  const char* name;
  DWORD userLanguageError;        // the user's language has no texts
  FakePlatform::Failure failure;  // a call made to fail outright
  DWORD code;
  const char* expected;
};

TEST_F(ReportTest, TextFromLanguageZeroWhenTheUserLanguageHasNone) {
  const FallbackCase cases[] = {
      {"no MUI file", kMuiFileNotFound, {}, 5, "OpenPolicy error!\nAccess is denied.\r\n"},
      {"language not found",
       ERROR_RESOURCE_LANG_NOT_FOUND,
       {},
       5,
       "OpenPolicy error!\nAccess is denied.\r\n"},
      {"first call fails with no MUI file",
       0,
       {"FormatMessageA", 1, kMuiFileNotFound},
       5,
       "OpenPolicy error!\nAccess is denied.\r\n"},
      {"first call fails with language not found",
       0,
       {"FormatMessageA", 1, ERROR_RESOURCE_LANG_NOT_FOUND},
       5,
       "OpenPolicy error!\nAccess is denied.\r\n"},
      {"code without text in any language", kMuiFileNotFound, {}, 1332, "OpenPolicy error!\n"},
      {"language 0 fails too",
       ERROR_RESOURCE_LANG_NOT_FOUND,
       {"FormatMessageA", 2, kMuiFileNotFound},
       5,
       "OpenPolicy error!\n"},
  };
  for (const FallbackCase& row : cases) {
    SetUp();
    Fake().userLanguage = 0x0809;
    Fake().userLanguageError = row.userLanguageError;
    Fake().failure = row.failure;
    StderrCapture capture;
    ReportError(row.code, "OpenPolicy");
    EXPECT_EQ(row.expected, capture.Finish()) << row.name;
    EXPECT_EQ((std::vector<DWORD>{0x0809, 0}), Fake().formattedLanguages) << row.name;
    EXPECT_EQ((std::vector<DWORD>{row.code, row.code}), Fake().formattedCodes) << row.name;
    const bool hadText = std::string(row.expected).size() > std::string("OpenPolicy error!\n").size();
    EXPECT_EQ(hadText ? 1 : 0, CountCalls("WriteFile")) << row.name;
    EXPECT_EQ(hadText ? 1 : 0, CountCalls("LocalFree")) << row.name;
    EXPECT_EQ(0, Fake().liveTexts) << row.name;
  }
}

// A write that fails is not reported in turn, and the text is still released.
TEST_F(ReportTest, FailedWriteStillReleasesTheText) {
  Fake().failure = {"WriteFile", 1, 0};
  StderrCapture capture;
  ReportError(ERROR_ACCESS_DENIED, "OpenPolicy");
  EXPECT_EQ("OpenPolicy error!\n", capture.Finish());
  EXPECT_EQ(1, CountCalls("WriteFile"));
  EXPECT_EQ(1, CountCalls("LocalFree"));
  EXPECT_EQ(0, Fake().liveTexts);
}

}  // namespace
