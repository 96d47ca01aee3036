/*
 * Checks how NameFilters turns label and pattern pairs separated by bars into Qt name filters.
 */
#include "ui/DialogFilter.h"

#include <gtest/gtest.h>

namespace lt {
namespace {

TEST(NameFilters, TheProgramsFiltersInTheFormOfQtDialogs) {
    EXPECT_EQ(NameFilters(OpenDialogFilter),
              (std::vector<std::string>{"Capture files (*.pcap *.pcapng *.cap *.gz)", "All files (*)"}));
    EXPECT_EQ(NameFilters(SaveDialogFilter), (std::vector<std::string>{"Capture files (*.pcap)"}));
    EXPECT_EQ(NameFilters(ReportDialogFilter), (std::vector<std::string>{"HTML report (*.html)"}));
    // The empty pattern between the semicolons is dropped, and so is the last label, which has no
    // patterns.
    EXPECT_EQ(NameFilters("Logs|*.log;;*.txt|odd"), (std::vector<std::string>{"Logs (*.log *.txt)"}));
    EXPECT_TRUE(NameFilters("").empty());
}

}  // namespace
}  // namespace lt
