// The contract suite on the headless back end, with the fake clock.
#include "UiDriver.h"

#include "platform/Clock.h"
#include "ui/headless/HeadlessUi.h"

#include <gtest/gtest.h>

namespace {

// Maps the contract's actions onto the headless script: Later and LetTimePass queue script steps,
// while Click and AnswerNextMessageBox act on the headless back end at once.
class CHeadlessDriver : public CUiDriver {
public:
    CHeadlessDriver() : m_clockScope(&m_clock) {}
    CUiBackend* Backend() override { return &m_ui; }
    void Later(std::function<void()> action) override
    {
        m_ui.Then([action = std::move(action)](CHeadlessUi&) { action(); });
    }
    void LetTimePass(uint32_t ms) override { m_ui.ThenAdvance(ms); }
    void Click(CDialog& dialog, int id) override { m_ui.Click(dialog, id); }
    void AnswerNextMessageBox(int answer) override { m_ui.AnswerNextMessageBox(answer); }

private:
    // Declared before m_clockScope so the clock exists when the scope takes its address, and the
    // scope is destroyed before the clock.
    CFakeClock m_clock{1000};
    CScopedClock m_clockScope;
    CHeadlessUi m_ui;
};

std::unique_ptr<CUiDriver> MakeHeadlessDriver()
{
    return std::make_unique<CHeadlessDriver>();
}

} // namespace

// The name generator gives these instances the readable suffix "headless".
INSTANTIATE_TEST_SUITE_P(Headless, UiContract, testing::Values(&MakeHeadlessDriver),
                         [](const testing::TestParamInfo<UiContract::ParamType>&) { return std::string("headless"); });
