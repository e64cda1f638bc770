// What the dialog-framework contract tests need from a back end besides the
// framework itself: a way to act as the user and to let time pass. One driver
// per back end (headless: the script and the fake clock; wx: the real event
// loop, real timers and simulated button presses).
#pragma once

#include "ui/Backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

class CUiDriver {
public:
    virtual ~CUiDriver() = default;
    virtual CUiBackend* Backend() = 0;
    // Runs action once the next loop that waits for the user is running.
    virtual void Later(std::function<void()> action) = 0;
    // Lets timers run for about ms (queued like a user action).
    virtual void LetTimePass(uint32_t ms) = 0;
    // A person presses the button id of dialog.
    virtual void Click(CDialog& dialog, int id) = 0;
    // The next message box is answered with answer, as a person would.
    virtual void AnswerNextMessageBox(int answer) = 0;
};

using UiDriverFactory = std::unique_ptr<CUiDriver> (*)();

// The contract suite; each back end instantiates it with its driver.
class UiContract : public testing::TestWithParam<UiDriverFactory> {
protected:
    void SetUp() override
    {
        m_driver = GetParam()();
        m_previous = SetUiBackend(m_driver->Backend());
    }
    void TearDown() override
    {
        SetUiBackend(m_previous);
        m_driver.reset();
    }
    CUiDriver& Driver() { return *m_driver; }

private:
    std::unique_ptr<CUiDriver> m_driver;
    CUiBackend* m_previous = nullptr;
};

