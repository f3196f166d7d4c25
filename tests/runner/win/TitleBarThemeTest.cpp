/*
 * Tests two pieces of the title bar theme apart from each other: the step that turns a light-theme
 * DWORD into the dark title bar attribute, and the registry read that yields a DWORD or nothing.
 * The first runs against a fake that hands out a fixed value and records the calls made to it, so
 * no real window is needed. The second runs against a real key that the fixture creates before the
 * test body and deletes after it.
 */
#include "TitleBarTheme.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class FakeTitleBar final : public runner::TitleBarSystem {
public:
    explicit FakeTitleBar(std::optional<DWORD> value)
        : value_(value) {}

    std::optional<DWORD> appsUseLightTheme() override { return value_; }
    void setDarkTitleBar(HWND window, BOOL dark) override { calls.push_back({window, dark}); }

    struct Call {
        HWND window;
        BOOL dark;
    };
    std::vector<Call> calls;

private:
    std::optional<DWORD> value_;
};

// A key of its own under the current user, removed again by the fixture.
class RegistryKey : public testing::Test {
protected:
    static constexpr const wchar_t* path = L"Software\\TavrineRunnerTests\\Personalize";

    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        // Deletes from the parent key down, because RegCreateKeyExW also created the level above
        // Personalize.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TavrineRunnerTests");
    }

    void setDword(const wchar_t* name, DWORD value) {
        RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    void setString(const wchar_t* name, const std::wstring& value) {
        // The size is in bytes and counts the terminating null. L"0" takes (1 + 1) * 2 = 4 bytes,
        // as many as a DWORD, so the reader cannot tell the two apart by length and has to look at
        // the type.
        RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY key_ = nullptr;
};

} // namespace

TEST(TitleBarTheme, TheDarkModeAttributeFollowsTheValueAndIsLeftAloneWithoutOne) {
    // The handle is just passed through and compared, so it need not name a window.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    const struct {
        std::optional<DWORD> value;
        std::optional<BOOL> dark;
    } cases[] = {{0, TRUE}, {1, FALSE}, {7, FALSE}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::to_string(*c.value) : "absent");
        FakeTitleBar system(c.value);
        runner::applyTitleBarTheme(window, system);
        if (!c.dark) {
            EXPECT_TRUE(system.calls.empty());
            continue;
        }
        ASSERT_EQ(system.calls.size(), 1u);
        EXPECT_EQ(system.calls[0].window, window);
        EXPECT_EQ(system.calls[0].dark, *c.dark);
    }
}

TEST_F(RegistryKey, OnlyADwordValueIsRead) {
    setDword(L"Dword", 7);
    setString(L"Text", L"0");
    EXPECT_EQ(runner::readRegistryDword(HKEY_CURRENT_USER, path, L"Dword"), 7u);
    EXPECT_EQ(runner::readRegistryDword(HKEY_CURRENT_USER, path, L"Text"), std::nullopt);
    EXPECT_EQ(runner::readRegistryDword(HKEY_CURRENT_USER, path, L"Absent"), std::nullopt);
    EXPECT_EQ(runner::readRegistryDword(HKEY_CURRENT_USER, L"Software\\TavrineRunnerTests\\None",
                                        L"Dword"),
              std::nullopt);
}
