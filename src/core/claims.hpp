// The files and folders that a run makes for its own use. A run claims each in its claim file in
// the temporary folder (`.quvenor-claims-` and six characters, mode 0600), which it holds locked
// (flock) for as long as its process lives and removes when it ends, whatever it leaves then. A
// claim file that no process holds is what a run killed on the way left behind: the next run
// removes every file and folder that it names, with their atomic writers' stale temporaries, then
// the claim file itself. Nothing here fails: a claim that cannot be recorded leaves only that file
// to its run.
#pragma once

#include <string>

namespace quvenor::core::claims {

// Makes this process a claimant: first removes what runs gone without ending left (the claim
// files that no process holds, and what each names), then makes this process's claim file.
// Before it, claim() records nothing, so that library code run on its own claims nothing.
void start();

// Adds `path` (made absolute) to this process's claim file.
void claim(const std::string& path);

// Removes this process's claim file: the run ends, and what it leaves stays.
void release();

}  // namespace quvenor::core::claims
