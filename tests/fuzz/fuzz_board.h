// The board of a fuzzing process: no threads, a silent desktop and a folder
// of its own, which holds config.txt and the files it names. Made once; each
// input rewrites the files and cold-resets the board.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_diagnostics.h"
#include "fuzz_folder.h"
#include "machine/board.h"
#include "support/null_host.h"

struct FuzzBoard {
    using Files = std::vector<std::pair<std::string, std::string>>;  // name, contents

    // With listDiagnostics, every message of every category is composed.
    // sound: the board's sound output (null: its own, following host time).
    FuzzBoard(const Files& files, bool listDiagnostics, SoundOutput* sound = nullptr) : diagnostics(folder) {
        for (const auto& [name, contents] : files) folder.Write(name, contents);
        BoardOptions options;
        options.workDir = folder.Path();
        options.startThreads = false;
        options.sound = sound;
        board = std::make_unique<TKUVOBoard>(host, options);
        if (listDiagnostics) board->SetDiagnostics(&diagnostics.Channel());
    }
    ~FuzzBoard() { board->SetDiagnostics(nullptr); }

    FuzzFolder folder;
    FuzzDiagnostics diagnostics;
    NullHost host;
    std::unique_ptr<TKUVOBoard> board;  // last: it goes first
};
