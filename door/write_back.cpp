#include "door/write_back.h"

#include "bbs/node_files.h"
#include "door/door_state.h"
#include "door/heartbeat.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/failure.h"
#include "serial/port_ops.h"
#include "terminal/remote_output.h"
#include "terminal/text_utils.h"

namespace door {
namespace {

bool ending_started = false;
bool output_stalled = false;
DropFileWriter drop_file_writer = nullptr;

}  // namespace

void WriteBackDropFile() {
    auto& d = TheDoor;
    // The flag stays set in the record, so the BBS goes on capturing.
    if (d.DropFile.CaptureOn()) CloseCaptureFile();
    d.DropFile.SetTimeAllowance(SecondsLeft());

    const dos::Text name =
        bbs::DropFileName(d.NodeConfig.DropPath(), terminal::IntToText(d.NodeNumber));
    dos::CheckIo(drop_file_writer != nullptr ? drop_file_writer(d.DropFile)
                                             : WriteDropFile(name, d.DropFile),
                 name.view(), "the drop file");

    if (!d.DropFile.LocalMode() && d.Port != nullptr) {
        if (!output_stalled) serial::WaitOutputDrained(d.Port, terminal::kDrainWaitTicks);
        serial::PortOps.ClosePort(d.Port);
    }
}

void WriteDropFileThrough(DropFileWriter writer) {
    drop_file_writer = writer;
}

bool VisitEndingStarted() {
    return ending_started;
}

void RunVisit(const std::function<void()>& visit) {
    VisitEnding ending;
    try {
        visit();
        return;
    } catch (const VisitEnded& ended) {
        ending = ended.ending;
    }
    // Logged first: a write-back that fails still leaves how the visit ended.
    LogVisitEnd(ending);
    WriteBackDropFile();
    dos::Halt(0);
}

void EndVisit(VisitEnding ending) {
    // From here on the waits of the ending's own drain start no other.
    ending_started = true;
    throw VisitEnded{ending};
}

void EndStalledVisit(VisitEnding ending) {
    output_stalled = true;
    EndVisit(ending);
}

void CloseCaptureAtEnd() {
    CloseCaptureFile();
}

}  // namespace door
