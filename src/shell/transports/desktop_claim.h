#pragma once

// One desktop window per profile. The window of a profile owns a name on the session bus derived from the
// profile's data folder, so two profiles run side by side; a later launch of the same profile finds the
// name owned, asks its owner to raise its window and ends before it opens the database. The bus drops the
// name of a process that ends, however it ends, so a claim never outlives its window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavelo::shell {

enum class ClaimOutcome {
    Ours,                 // this launch shows the profile's window
    RaisedRunningWindow,  // another launch shows it and was asked to raise it: this launch ends
    RunningWindowSilent,  // another launch holds the profile and never answered, with nothing to show that on
    StoppedWaiting,       // the user stopped waiting for another launch that holds the profile: this one ends
    NoSessionBus,         // without a bus nothing tells the launches apart: this launch shows a window
    NoDisplay,            // nothing to show a window on: the window's start says so
};

class DesktopClaim {
public:
    // Opens the display (GTK) and takes the claim of `profile_dir`, or asks its holder for the window.
    // Blocks while the holder does not answer: past a moment in a small window of its own that says so
    // and, past the staged stop of a recording, how to end a holder that never answers; until the holder
    // answers, ends, or the user stops waiting. `once_named` runs once the name is ours, before its window
    // is served (tests hold the launch there).
    static DesktopClaim take(const std::filesystem::path& profile_dir,
                             const std::function<void()>& once_named = {});
    ~DesktopClaim();
    DesktopClaim(DesktopClaim&&) noexcept;
    DesktopClaim& operator=(DesktopClaim&&) noexcept;
    DesktopClaim(const DesktopClaim&) = delete;
    DesktopClaim& operator=(const DesktopClaim&) = delete;

    ClaimOutcome outcome() const { return outcome_; }
    // The bus name of the profile, for the log.
    const std::string& bus_name() const { return bus_name_; }
    // What a later launch's request runs, on the main loop; only while the claim is ours.
    void on_raise(std::function<void()> raise);

    struct Held;

private:
    DesktopClaim(ClaimOutcome outcome, std::string bus_name, std::unique_ptr<Held> held);

    ClaimOutcome outcome_;
    std::string bus_name_;
    std::unique_ptr<Held> held_;
};

// The bus name of the profile in `profile_dir`: the application's id and a digest of the folder's path.
std::string profile_bus_name(const std::filesystem::path& profile_dir);

}  // namespace tavelo::shell
