// TRegistry over the system's registry: the value forms and their outcome, the key paths, the
// fallback from HKEY_LOCAL_MACHINE to HKEY_CURRENT_USER, and the position memory on top of it.
// Each test works in a key of its own under HKEY_CURRENT_USER (the registry's test place).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "settings/position.h"
#include "platform/win32/system.h"
// The system's header makes a macro of the name; here it is the accessor's root, the raw calls
// below use HKEY_CURRENT_USER only.
#undef HKEY_LOCAL_MACHINE

namespace vardello {
namespace {

constexpr const char* kKey = "\\SOFTWARE\\Morlanth\\Vardello";

// A test's own registry, removed with the object.
class TestPlace {
public:
    TestPlace() : name_("Software\\VardelloTest-" + std::to_string(std::random_device{}())) {}
    ~TestPlace() { ::RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str()); }
    const std::string& Name() const { return name_; }
    // Where a root's key of the program lies in the system's registry.
    std::string KeyOf(const char* root) const { return name_ + "\\" + root + kKey; }
    void Set(const char* root, const char* value, DWORD type, std::vector<std::uint8_t> data) const {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(root).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExA(key, value, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // The value's type and bytes as the system holds them; type REG_NONE when missing.
    std::pair<DWORD, std::vector<std::uint8_t>> Get(const char* root, const char* value) const {
        std::vector<std::uint8_t> data(64);
        DWORD type = REG_NONE, size = static_cast<DWORD>(data.size());
        if (::RegGetValueA(HKEY_CURRENT_USER, KeyOf(root).c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) !=
            ERROR_SUCCESS)
            return {REG_NONE, {}};
        data.resize(size);
        return {type, data};
    }

private:
    std::string name_;
};

std::string ReadOutcome(const TestPlace& place, const std::string& name) {
    TRegistry registry(place.Name());
    registry.RootKey = HKEY_LOCAL_MACHINE;
    registry.OpenKey(kKey, false);
    try {
        return std::to_string(registry.ReadInteger(name));
    } catch (const ERegistryException& e) {
        return e.Message();
    }
}

const std::string kGetLeft = "Failed to get data for 'Screen Left'";
const std::string kTypeLeft = "Invalid data type for 'Screen Left'";

TEST(SystemRegistryRead, ValueFormsAndTheirOutcome) {
    struct Case {
        const char* label;
        DWORD type;
        std::vector<std::uint8_t> data;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"dword", REG_DWORD, {0x31, 0x01, 0, 0}, "305"},
        {"negative dword", REG_DWORD, {0xF6, 0xFF, 0xFF, 0xFF}, "-10"},
        {"extremes", REG_DWORD, {0, 0, 0, 0x80}, std::to_string(INT_MIN)},
        {"dword of 8 bytes", REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}, kGetLeft},
        {"dword of 2 bytes", REG_DWORD, {1, 2}, kGetLeft},
        {"binary of 4 bytes", REG_BINARY, {10, 0, 0, 0}, kTypeLeft},
        {"qword", REG_QWORD, {10, 0, 0, 0, 0, 0, 0, 0}, kGetLeft},
        // A string's data holds its NUL: "305" fits the 4 bytes asked for, "1234" does not.
        {"short string", REG_SZ, {'3', '0', '5', 0}, kTypeLeft},
        {"long string", REG_SZ, {'1', '2', '3', '4', 0}, kGetLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestPlace place;
        place.Set("HKEY_LOCAL_MACHINE", "Screen Left", c.type, c.data);
        EXPECT_EQ(ReadOutcome(place, "Screen Left"), c.expected);
    }
    TestPlace empty;
    EXPECT_EQ(ReadOutcome(empty, "Screen Left"), kGetLeft) << "no key";
    empty.Set("HKEY_LOCAL_MACHINE", "Screen Top", REG_DWORD, {1, 0, 0, 0});
    EXPECT_EQ(ReadOutcome(empty, "Screen Left"), kGetLeft) << "missing value";
}

TEST(SystemRegistryWrite, DwordsAsTheSystemHoldsThemAndNoKeyNoStore) {
    TestPlace place;
    {
        TRegistry registry(place.Name());
        registry.RootKey = HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("Screen Left", -10);
        registry.WriteInteger("Screen Top", 183);
    }
    EXPECT_EQ(place.Get("HKEY_LOCAL_MACHINE", "Screen Left"), (std::pair<DWORD, std::vector<std::uint8_t>>{REG_DWORD, {0xF6, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(place.Get("HKEY_LOCAL_MACHINE", "Screen Top"), (std::pair<DWORD, std::vector<std::uint8_t>>{REG_DWORD, {183, 0, 0, 0}}));
    EXPECT_EQ(ReadOutcome(place, "Screen Left"), "-10");

    TRegistry closed(place.Name());
    EXPECT_THROW(closed.WriteInteger("Screen Left", 1), ERegistryException);
    try {
        closed.WriteInteger("Screen Top", 1);
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'Screen Top'");
    }
}

TEST(SystemRegistryKeys, AbsoluteRelativeAndMalformedPaths) {
    TestPlace place;
    TRegistry registry(place.Name());
    registry.RootKey = HKEY_LOCAL_MACHINE;
    EXPECT_FALSE(registry.OpenKey(kKey, false)) << "opened a key that is not there";
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Morlanth", true));
    ASSERT_TRUE(registry.OpenKey("Vardello", true)) << "relative to the open key";
    registry.WriteInteger("Screen Left", 7);
    EXPECT_EQ(ReadOutcome(place, "Screen Left"), "7");
    EXPECT_FALSE(registry.OpenKey("\\SOFTWARE\\\\Morlanth", true));
    EXPECT_FALSE(registry.OpenKey("\\\\SOFTWARE", true));
    // A failed open keeps the key open before it.
    registry.WriteInteger("Screen Top", 8);
    EXPECT_EQ(place.Get("HKEY_LOCAL_MACHINE", "Screen Top").second, (std::vector<std::uint8_t>{8, 0, 0, 0}));
}

TEST(SystemRegistryKeys, LocalMachineKeyMissingReadsTheCurrentUsersKey) {
    TestPlace place;
    place.Set("HKEY_CURRENT_USER", "Screen Left", REG_DWORD, {5, 0, 0, 0});
    EXPECT_EQ(ReadOutcome(place, "Screen Left"), "5");
    // Where the machine's key can be had it is the one used.
    place.Set("HKEY_LOCAL_MACHINE", "Screen Left", REG_DWORD, {6, 0, 0, 0});
    EXPECT_EQ(ReadOutcome(place, "Screen Left"), "6");
}

struct Window : IPositionedWindow {
    int left = 247, top = 183;
    bool centred = false;
    int Left() const override { return left; }
    int Top() const override { return top; }
    void SetLeft(int v) override { left = v; }
    void SetTop(int v) override { top = v; }
    void SetCentred() override { centred = true; }
};

TEST(SystemRegistryPosition, FirstStartCentredThenWhereItClosed) {
    TestPlace place;
    Window first;
    FormCreate(first, place.Name());
    EXPECT_TRUE(first.centred);
    first.left = -10;
    first.top = 40;
    FormClose(first, place.Name());
    Window next;
    FormCreate(next, place.Name());
    EXPECT_FALSE(next.centred);
    EXPECT_EQ(next.left, -10);
    EXPECT_EQ(next.top, 40);
}

}  // namespace
}  // namespace vardello
