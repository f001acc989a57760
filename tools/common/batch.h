// Fonts in one run, as the programs that convert fonts take them (--out-dir):
// the jobs on all the machine's cores, on threads of 256 KB of stack (as
// Windows threads and small systems give, so no font may need more), a
// progress line on standard error when it is a terminal, each job's messages
// in the order the jobs were given, and the count of failures at the end.
// Jobs of one output name run one after another on one thread, so that which
// of them writes does not depend on timing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace batch {

struct Job {
    std::string font;    // as given, for messages
    std::string output;  // the output's name (the descriptor's, for an atlas)
    std::string file;    // what is read: the font, or a copy of standard input
};

// What one job gives back.
struct Result {
    bool ok = false;
    bool output_failed = false;  // the error names the output file itself
    std::string report;          // on success: a line for standard output
    std::string warning;
    std::string error;
};

struct Rules {
    // Of jobs of one output name: true, the first that succeeds writes and
    // the later ones fail, one that fails leaving the name to the next; false,
    // only the first is tried.
    bool name_left_after_failure = true;
    // The error of a later job whose output name an earlier one took
    // (`earlier`: that job's font).
    std::string (*name_taken)(const Job& job, const std::string& earlier) = nullptr;
    // Each success's report on standard output, in the order of the jobs.
    bool print_reports = false;
    // Several fonts (--out-dir): the progress line on a terminal and the
    // count of failures ("2 of 5 fonts failed") at the end.
    bool many = false;
};

// Runs every job (`work` fills its Result), writes the messages
// ("warning: FONT: text"; "FONT: error", or the error alone when it names the
// output) and returns how many jobs failed. results[k] is job k's Result.
size_t run(const std::vector<Job>& jobs, const Rules& rules, const std::function<void(const Job&, Result*)>& work,
           std::vector<Result>* results);

}  // namespace batch
