/*
 * Tests the replaceable alert handler: SetAlertHandler returns the handler it replaced so it can
 * be put back, AlertCapture collects alerts for its own scope, and a handler may alert or swap
 * handlers from inside itself.
 */
#include <gtest/gtest.h>

#include "media/log.h"
#include "support/alert_capture.h"

namespace {

TEST(AlertTest, CaptureAndRestore) {
    std::vector<std::string> outer;
    AlertHandler previous = SetAlertHandler([&](const std::string& t) { outer.push_back(t); });
    {
        zv::test::AlertCapture capture;
        alert("get source output pin error");
        alert("Invalid output directory");
        EXPECT_EQ(capture.Count(), 2u);
        EXPECT_EQ(capture.Last(), "Invalid output directory");
    }
    alert("after");
    // Only "after" arrives here, because the capture had both earlier alerts and then restored
    // this handler.
    EXPECT_EQ(outer, (std::vector<std::string>{"after"}));
    SetAlertHandler(std::move(previous));
}

TEST(AlertTest, HandlerMayAlertAgainOrReplaceItself) {
    zv::test::AlertCapture capture;
    AlertHandler inner = SetAlertHandler([&](const std::string& t) {
        // Re-entering the facility from a handler must not deadlock.
        AlertHandler mine = SetAlertHandler(nullptr);
        SetAlertHandler(std::move(mine));
        // "second" goes to this same handler, now restored, which raises nothing more; neither
        // alert reaches the capture.
        if (t == "first") alert("second");
    });
    alert("first");
    SetAlertHandler(std::move(inner));
    alert("third");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"third"}));
}

}  // namespace
