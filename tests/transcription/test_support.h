/*
 * Supplies what the transcription tests share: an app handle whose events are logged, a builder
 * for audio chunks, and two engines that answer as told. A test creates a TestApp, runs chunks
 * through an engine and then reads the log. The log and the scripted provider lock their records
 * and return copies, because a task may add to them while a test reads. The Parakeet fake has
 * plain unlocked fields, so they are to be changed while no task uses it.
 */
#pragma once

#include "core/app_handle.h"
#include "core/queue_main_loop.h"
#include "database/database_manager.h"
#include "platform/credential_store_fake.h"
#include "speech_pipeline/speech_segment_queue.h"
#include "tests/support/temp_dir.h"
#include "transcription/speech_engine.h"
#include "transcription/transcription_provider.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelo::transcription::testing {

struct Event {
    std::string name;
    util::Json payload;
};

// Every event the core emits, in order of emission.
class EventLog {
public:
    // The listener keeps a pointer to this log, so the log must stay at its address and outlive
    // whatever still emits events. Tests wait for their task before the app goes out of scope.
    explicit EventLog(core::AppHandle& app) {
        app.events().add_listener([this](std::string_view name, const util::Json& payload) {
            std::lock_guard lock(mutex_);
            // The name arrives as a view that may not outlast the call, so it is stored as a
            // string of its own.
            events_.push_back({std::string(name), payload});
            cv_.notify_all();
        });
    }
    std::vector<Event> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Works on the copy from all(), so it takes no lock itself.
    std::vector<Event> named(std::string_view name) const {
        std::vector<Event> out;
        for (auto& e : all())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : all()) out.push_back(e.name);
        return out;
    }
    // Searches the whole history, so an event emitted before the call counts at once. The
    // predicate runs with the mutex held and must read events_ directly: calling all() there would
    // lock the same mutex twice. Returns false when the limit passes.
    bool wait_for(std::string_view name, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            for (auto& e : events_)
                if (e.name == name) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

using tavelo::testing::TempDir;

// An application handle with a runtime, an event log and a real SQLite data store.
class TestApp {
public:
    // Members are built in the order they are declared, not the order written here. The loop and
    // runtime must stay declared before app_, which refers to them, and events_ after it.
    TestApp() : runtime_(4, 2), app_(core::ShellMode::Headless, main_loop_, runtime_), events_(app_) {}

    core::AppHandle& app() { return app_; }
    EventLog& events() { return events_; }

    // Opens tavelo.sqlite in a temporary folder and registers it as `AppState`.
    database::DatabaseManager& open_database() {
        auto db = database::DatabaseManager::open((dir_.path() / "tavelo.sqlite").string(),
                                                  std::make_shared<platform::FakeCredentialStore>());
        // Thrown because a gtest ASSERT can't be used in a function that returns a value.
        if (!db) throw std::runtime_error(db.error());
        auto state = std::make_shared<database::AppState>(database::AppState{std::move(db).value()});
        app_.managed().manage(state);
        // The local pointer ends here, so the returned reference relies on the registered state
        // staying alive in the app.
        return state->db;
    }

private:
    TempDir dir_;
    core::QueueMainLoop main_loop_;
    core::Runtime runtime_;
    core::AppHandle app_;
    EventLog events_;
};

// The start time follows from the id, not the length: id 3 starts at 1.5 seconds although the
// default 1600 samples at 16000 Hz last 0.1 seconds.
inline audio::AudioChunk speech_chunk(std::uint64_t id, std::size_t samples = 1600,
                                      std::uint32_t rate = 16000) {
    audio::AudioChunk chunk;
    chunk.data.assign(samples, 0.1f);
    chunk.timestamp = static_cast<double>(id) * 0.5;
    chunk.chunk_id = id;
    chunk.sample_rate = rate;
    return chunk;
}

// A provider that answers from a script, one outcome per call (the last one repeats).
class ScriptedProvider final : public TranscriptionProvider {
public:
    using Step = std::function<ChunkOutcome(std::size_t call, const std::vector<float>& samples)>;

    explicit ScriptedProvider(Step step) : step_(std::move(step)) {}

    ChunkOutcome transcribe(std::vector<float> samples, const std::optional<std::string>& language) override {
        // fetch_add returns the old value, so the first call is number 0 and concurrent calls get
        // different numbers.
        std::size_t call = calls_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            languages_.push_back(language);
            sample_counts_.push_back(samples.size());
        }
        // Runs outside the lock, so a script that stalls or throws doesn't block readers of the
        // records.
        return step_(call, samples);
    }
    bool is_model_loaded() override { return loaded.load(); }
    std::optional<std::string> get_current_model() override { return std::string("scripted-model"); }
    std::string_view provider_name() const override { return "Scripted"; }

    std::size_t calls() const { return calls_.load(); }
    std::vector<std::size_t> sample_counts() const {
        std::lock_guard lock(mutex_);
        return sample_counts_;
    }

    // Atomic because a script may clear it during a call to simulate an unloaded model.
    std::atomic<bool> loaded{true};

private:
    Step step_;
    std::atomic<std::size_t> calls_{0};
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> languages_;
    std::vector<std::size_t> sample_counts_;
};

inline ChunkOutcome text_of(std::string text, std::optional<float> confidence = 0.9f, bool partial = false) {
    return ChunkTranscript{std::move(text), confidence, partial};
}

// A Parakeet engine stand-in: a catalogue of entries, a loaded model and scripted texts.
class FakeParakeet final : public LocalSpeechEngine {
public:
    std::string name() const override { return "Parakeet"; }
    std::string label() const override { return "Parakeet (direct)"; }
    float confidence_threshold() const override { return 0.0f; }
    bool reports_confidence() const override { return false; }
    bool is_model_loaded() override { return loaded_model.has_value(); }
    std::optional<std::string> current_model() override { return loaded_model; }
    ChunkOutcome transcribe(std::vector<float>) override {
        // Assigning an error to text makes each later call fail with that message.
        if (!text) return TranscriptionError{TranscriptionError::EngineFailed{text.error()}};
        return ChunkTranscript{*text, std::nullopt, false};
    }
    util::Result<std::vector<SpeechModelEntry>> discover_models() override { return catalogue; }
    util::Result<void> load_model(const std::string& name) override {
        // A failed load leaves loaded_model as it was. The name is not checked against the
        // catalogue.
        if (load_error) return util::make_error(load_error_kind, *load_error);
        loaded_model = name;
        return {};
    }
    void unload_model() override { loaded_model.reset(); }

    std::optional<std::string> loaded_model;
    std::vector<SpeechModelEntry> catalogue;
    std::optional<std::string> load_error;
    util::ErrorKind load_error_kind = util::ErrorKind::Other;
    util::Result<std::string> text = std::string("hello");
};

}  // namespace tavelo::transcription::testing
