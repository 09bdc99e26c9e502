#pragma once

#include "app/KibbitApp.h"

#include <QString>
#include <QStringList>

// parlino [--listen-address ADDR] [LIST.pnl], plus --help and --version.
struct CommandLine {
    enum class Outcome { Run, ShowHelp, ShowVersion, Error };
    Outcome outcome = Outcome::Run;
    CKibbitApp::Options options;
    QString message;  // help or version text, or what was wrong
};

CommandLine ParseCommandLine(const QStringList& arguments);
