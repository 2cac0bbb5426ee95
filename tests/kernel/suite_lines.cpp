#include "suite_lines.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace kt {
namespace {

// A failure's message on one line (at most about 200 characters), after its
// file and line; a skip's reason as it was given.
std::string oneLine(const ::testing::TestPartResult& part)
{
    std::string text;
    for (const char* c = part.message(); *c != '\0' && text.size() < 200; ++c) {
        const bool space = *c == '\n' || *c == ' ' || *c == '\t';
        if (!space) {
            text += *c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    if (part.failed() && part.file_name() != nullptr) {
        text =
            std::string(part.file_name()) + ":" + std::to_string(part.line_number()) + ": " + text;
    }
    return text;
}

class SuiteLines : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& /*test*/) override
    {
        inTest_ = true;
        reason_.clear();
    }

    void OnTestPartResult(const ::testing::TestPartResult& part) override
    {
        if (part.passed()) {
            return;
        }
        // A failure outside any test (in a suite's set-up, say) has no test to end.
        if (!inTest_) {
            if (part.failed()) {
                line("FAIL", "outside any test", oneLine(part));
                ++failed_;
            }
            return;
        }
        if (reason_.empty() || (part.failed() && !failedSeen_)) {
            reason_ = oneLine(part);
            failedSeen_ = part.failed();
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        const ::testing::TestResult& result = *test.result();
        if (result.Failed()) {
            line("FAIL", name, reason_.empty() ? "failed" : reason_);
            ++failed_;
        } else if (result.Skipped()) {
            line("SKIP", name, reason_.empty() ? "skipped without a reason" : reason_);
            ++skipped_;
        } else {
            line("PASS", name, "");
            ++passed_;
        }
        reason_.clear();
        failedSeen_ = false;
        inTest_ = false;
    }

    void OnTestProgramEnd(const ::testing::UnitTest& /*unit*/) override
    {
        std::printf("%d passed, %d failed, %d skipped\n", passed_, failed_, skipped_);
        std::fflush(stdout);
    }

private:
    static void line(const char* verdict, const std::string& name, const std::string& reason)
    {
        std::printf("%s %s%s%s\n", verdict, name.c_str(), reason.empty() ? "" : ": ",
                    reason.c_str());
        std::fflush(stdout);
    }

    // Whether a test is running (UnitTest::current_test_info() cannot be
    // asked here: GoogleTest holds its lock while reporting a result).
    bool inTest_ = false;
    std::string reason_;
    bool failedSeen_ = false;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

}  // namespace

void addSuiteLines()
{
    // GoogleTest owns and deletes its listeners.
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteLines);
}

}  // namespace kt
