/*
 * Emits signals and assigns properties, then checks which callbacks ran, in what order and with
 * which values. Callbacks run inside emit() or set(), so the tests read their logs straight
 * afterwards with no executor. A slot stays connected only while its Connection lives, which is
 * why the tests keep connections they never use again. Several cases change the signal or property
 * from within a callback.
 */
#include "async/Property.h"
#include "async/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::async {
namespace {

TEST(SignalTest, CallsSlotsInConnectionOrderUntilTheirConnectionGoes)
{
    Signal<int, std::string> signal;
    std::vector<std::string> log;
    Connection first = signal.connect([&](int n, const std::string& s) { log.push_back("1:" + std::to_string(n) + s); });
    {
        // Leaving this block destroys the Connection and cuts the second slot, so the next
        // emission logs only "1:2b".
        const Connection scoped = signal.connect([&](int n, const std::string&) { log.push_back("2:" + std::to_string(n)); });
        signal.emit(1, "a");
        EXPECT_EQ(signal.connectionCount(), 2U);
    }
    signal(2, "b");
    first.disconnect();
    EXPECT_FALSE(first.connected());
    signal(3, "c");
    EXPECT_EQ(log, (std::vector<std::string>{"1:1a", "2:1", "1:2b"}));
    EXPECT_EQ(signal.connectionCount(), 0U);
}

TEST(SignalTest, DisconnectingDuringAnEmitIsSafe)
{
    Signal<> signal;
    std::vector<std::string> log;
    // Declared empty before the slots that capture them by reference, and assigned before the
    // first emit.
    Connection self;
    Connection later;
    Connection first = signal.connect([&] {
        log.push_back("first");
        later.disconnect(); // a slot not yet called this round
    });
    self = signal.connect([&] {
        log.push_back("self");
        self.disconnect(); // its own connection, while its callable runs
    });
    later = signal.connect([&] { log.push_back("later"); });
    signal.emit();
    // Only the first slot is left by now. It calls later.disconnect() once more, on a connection
    // already cut, which must do no harm.
    signal.emit();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "self", "first"}));
}

TEST(SignalTest, ConnectingDuringAnEmitTakesEffectFromTheNextOne)
{
    Signal<> signal;
    std::vector<std::string> log;
    std::vector<Connection> added;
    Connection adder = signal.connect([&] {
        log.push_back("adder");
        // The new Connection has to be stored, or its slot would be cut at once. The second emit
        // calls the slot added by the first and adds another that is not called.
        added.push_back(signal.connect([&] { log.push_back("added"); }));
    });
    signal.emit();
    signal.emit();
    EXPECT_EQ(log, (std::vector<std::string>{"adder", "adder", "added"}));
}

TEST(SignalTest, ASlotMayDestroyTheSignalAndConnectionsMayOutliveIt)
{
    auto signal = std::make_unique<Signal<>>();
    std::vector<std::string> log;
    Connection killer = signal->connect([&] {
        log.push_back("killer");
        // Destroys the signal while its own emit() is still running; the remaining slot must then
        // be skipped.
        signal.reset();
    });
    Connection after = signal->connect([&] { log.push_back("after"); });
    signal->emit();
    EXPECT_EQ(log, std::vector<std::string>{"killer"});
    EXPECT_FALSE(after.connected());
    // Disconnecting after the signal is gone must do nothing, as must the destructors of both
    // connections.
    after.disconnect();
}

// Compares by id alone, so the label shows whether an equal assignment replaced the stored row.
struct Row {
    int id;
    std::string label; // not part of equality
    bool operator==(const Row& other) const { return id == other.id; }
};

TEST(PropertyTest, SkipEqualStoresAnEqualValueWithoutNotifying)
{
    Property<Row> property(Row{1, "one"});
    std::vector<std::string> seen;
    const Connection observer = property.observe([&](const Row& row) { seen.push_back(row.label); });
    // Returns false because nobody was notified, although the new row was stored. The observer is
    // not called on registration either: "one" never appears in seen.
    EXPECT_FALSE(property.set(Row{1, "uno"}));
    EXPECT_EQ(property.get().label, "uno");
    EXPECT_TRUE(property.set(Row{2, "two"}));
    EXPECT_EQ(seen, std::vector<std::string>{"two"});
}

TEST(PropertyTest, AlwaysNotifyNotifiesEveryAssignment)
{
    Property<std::vector<int>, AlwaysNotify> rows;
    int notifications = 0;
    const Connection observer = rows.observe([&](const std::vector<int>&) { ++notifications; });
    EXPECT_TRUE(rows.set({1, 2}));
    // Equal to the stored value, yet it counts as a second notification under AlwaysNotify.
    EXPECT_TRUE(rows.set({1, 2}));
    EXPECT_EQ(notifications, 2);
}

TEST(PropertyTest, AnObserverMayAssignAgainWhileOthersAreTold)
{
    Property<int> property(0);
    std::vector<int> seenBySecond;
    const Connection clamp = property.observe([&](const int& value) {
        // The bound ends the recursion: 50 leads to set(10), and the nested call with 10 assigns
        // nothing.
        if (value > 10) {
            property.set(10);
        }
    });
    const Connection second = property.observe([&](const int& value) { seenBySecond.push_back(value); });
    property.set(50);
    // The nested assignment notified first; the outer round still hands on the value it announced.
    EXPECT_EQ(seenBySecond, (std::vector<int>{10, 50}));
    // The last value handed to the second observer was 50, so an observer that needs the current
    // value has to ask get().
    EXPECT_EQ(property.get(), 10);
}

} // namespace
} // namespace tolvane::async
