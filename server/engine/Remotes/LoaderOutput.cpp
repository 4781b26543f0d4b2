/*
 * Counts each loader outcome and keeps the failures' messages. Every counting method bumps one
 * counter and then calls the virtual report with the matching Kind. The base report and summary do
 * nothing. ConsoleLoaderOutput overrides both: it prints one line per report and, at the end, the
 * totals followed by every recorded error.
 */
#include "Remotes/LoaderOutput.h"

#include <iostream>

namespace Quenlor {

LoaderOutput::~LoaderOutput() = default;

void LoaderOutput::report(const std::string&, int) {}

void LoaderOutput::summary() {}

void LoaderOutput::failed(const std::string& name, const std::string& message, const std::string& detail, bool expected) {
    // An expected failure counts as loaded and adds nothing to errors, so summary never lists it.
    if (expected) {
        ++loadedCount;
        report(name, LOADED);
    } else {
        ++failedCount;
        // Only unexpected failures are kept, in the order they happened, for summary to print.
        errors.push_back({name, message, detail});
        report(name, FAILED);
    }
}

void LoaderOutput::loaded(const std::string& name, bool) {
    // A remote whose "test" file expects failure but that loads is still counted as loaded.
    ++loadedCount;
    report(name, LOADED);
}

void LoaderOutput::skipped(const std::string& name) {
    ++skippedCount;
    report(name, SKIPPED);
}

void LoaderOutput::updated(const std::string& name) {
    ++updatedCount;
    report(name, UPDATED);
}

ConsoleLoaderOutput::ConsoleLoaderOutput(std::ostream& out) : _out(out) {}

// With no stream given, output goes to standard output.
ConsoleLoaderOutput::ConsoleLoaderOutput() : _out(std::cout) {}

void ConsoleLoaderOutput::report(const std::string& name, int kind) {
    switch (kind) {
    case LOADED: _out << "loaded: " << name << "\n"; break;
    case FAILED: _out << "failed: " << name << "\n"; break;
    case SKIPPED: _out << "skipped: " << name << "\n"; break;
    case UPDATED: _out << "updated: " << name << "\n"; break;
    default: break;
    }
}

// Prints the counters first, then each error as its detail line followed by "name: message". The
// flush makes the whole summary appear at once, even when the stream is buffered.
void ConsoleLoaderOutput::summary() {
    _out << "loaded: " << loadedCount << " new, " << updatedCount << " updated, " << failedCount << " failed, "
         << skippedCount << " skipped\n";
    if (!errors.empty()) {
        _out << "errors: \n";
        for (const auto& e : errors) {
            _out << "* " << e.detail << "\n";
            _out << e.name << ": " << e.message << "\n";
        }
    }
    _out.flush();
}

} // namespace Quenlor
