#pragma once

#include "cli/session.h"

#include <string>
#include <vector>

namespace palisade::cli {

// The options of every command, as parsed.
struct CommandOptions {
    std::string output;
    std::string format;
    std::string file;
    bool dryRun = false;
    bool noVerify = false;
    std::string statusAddress;
    std::string statusValue;
    std::vector<int> pages;
    std::string key;
    std::string message;
    std::string keyOut;
    std::string family;
    std::string serial;
    int count = 0; // 0: no limit
    std::string log;
    bool keepGoing = false;
};

// Each returns the exit code, or throws Failure.
int runList(Session& session);
int runRead(Session& session, const CommandOptions& options);
int runWrite(Session& session, const CommandOptions& options);
int runVerify(Session& session, const CommandOptions& options);
int runStatus(Session& session);
int runStatusWrite(Session& session, const CommandOptions& options);
int runProtect(Session& session, const CommandOptions& options);
int runAuth(Session& session, const CommandOptions& options);
int runProgramKey(Session& session, const CommandOptions& options);
int runProgramId(Session& session, const CommandOptions& options);
int runInhibitId(Session& session);
int runBatch(Session& session, const CommandOptions& options);

} // namespace palisade::cli
