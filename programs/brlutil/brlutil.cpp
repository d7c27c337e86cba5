// brlutil: writes the box of the last day's uploads of one conference into
// the bulletin file named by *DEST: in BRL.CFG, after the lines of the logo,
// for the BBS to show. Usage: brlutil <node> <conference>
//
// Its messages go to the console (standard output), one CR LF line each.
// Every ending described here exits with 0; a failing file or console
// operation ends the program with its DOS error number.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string_view>

#include "bbs/node_files.h"
#include "listing/listing_box.h"
#include "listing/listing_config.h"
#include "listing/upload_log.h"
#include "platform/dos/event_log.h"
#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/dos/program_info.h"
#include "platform/dos/text.h"
#include "programs/brlutil/confinement.h"

namespace {

// The console: every line reaches standard output before the next step, so
// it keeps its place among the listing lines when both go there.
class Console {
  public:
    Console() { out_.Attach(STDOUT_FILENO); }
    void Line(std::string_view text) {
        dos::CheckIo(out_.WriteLine(text), dos::Operation::kWrite, "");
        dos::CheckIo(out_.Flush(), dos::Operation::kWrite, "");
    }

  private:
    dos::TextWriter out_;
};

constexpr std::string_view kSystemUnsetNote =
    "SYSTEM is not set: set it to the DOS name of the BBS directory that holds CONFIG.<node>, "
    "for example SYSTEM='C:\\BBS' with BRL_DRIVE_C=/srv/bbs";

// The conference argument: a decimal number, spaces in front skipped, with an
// optional sign. Anything else, or a number outside 16 bits, is conference 0.
std::int16_t ConferenceArgument(std::string_view arg) {
    std::size_t i = 0;
    while (i < arg.size() && arg[i] == ' ') ++i;
    bool negative = false;
    if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
    if (i == arg.size()) return 0;
    std::int32_t value = 0;
    for (; i < arg.size(); ++i) {
        if (arg[i] < '0' || arg[i] > '9') return 0;
        value = value * 10 + (arg[i] - '0');
        if (value > 32768) return 0;
    }
    if (negative) value = -value;
    if (value > 32767) return 0;
    return static_cast<std::int16_t>(value);
}

int Run(int argc, char** argv) {
    Console console;
    console.Line("KELPTIDE BRIGHTLIST UPLOADS ");
    console.Line("System/X version by MeLoKu");
    console.Line("Ami/X version by Quill");

    const dos::Text node = argc > 1 ? argv[1] : "";
    const dos::Text conference_arg = argc > 2 ? argv[2] : "";
    if (node.empty() || conference_arg.empty()) {
        console.Line(" ");
        console.Line("Usage: BRLUTIL <Node> <Conf> ");
        console.Line("");
        dos::LogEvent(dos::LogLevel::kWarning, "refused", {{"reason", "usage"}});
        return 0;
    }

    if (!listing::ListingConfigExists()) {
        console.Line(" BRL.CFG not found! ");
        const std::string where = listing::ConfigNotFoundNote();
        dos::NoteToSysop(where);
        dos::LogEvent(dos::LogLevel::kWarning, "refused",
                      {{"node", node.view()}, {"reason", "BRL.CFG not found"}, {"note", where}});
        return 0;
    }

    const std::string system = dos::GetEnv("SYSTEM");
    const dos::Text config_name = bbs::NodeConfigName(dos::Text(system), node);
    bbs::NodeConfigRecord node_config;
    const dos::IoResult read = bbs::ReadNodeConfig(config_name, node_config);
    if (!read.ok()) {
        // Without SYSTEM the name is rooted at the current drive's root,
        // which is seldom what the sysop meant.
        const std::string where =
            dos::HostPathNote(read.error, read.op, config_name.view(), "the node configuration");
        dos::FailIo(read.error, read.op, config_name.view(),
                    system.empty() ? kSystemUnsetNote : std::string_view(where));
    }

    const std::int16_t conference = ConferenceArgument(conference_arg);

    listing::ListingConfig config;
    config.Path = node_config.DataPath();
    listing::LoadListingConfig(config);

    // The destination is created first: a missing logo leaves it empty.
    dos::TextWriter dest;
    dos::CheckIo(dest.Create(config.Dest), dos::Operation::kCreate, config.Dest);
    brlutil::ConfineBulletinRun(config);

    if (!config.Logo.empty()) {
        if (!dos::FileExists(config.Logo)) {
            dos::CheckIo(dest.Close(), dos::Operation::kClose, config.Dest);
            console.Line(dos::Text(" ") + config.Logo + "[LOGO] not found! ");
            const std::string where = listing::LogoNotFoundNote(config.Logo);
            dos::NoteToSysop(where);
            dos::LogEvent(dos::LogLevel::kWarning, "refused",
                          {{"node", node.view()}, {"reason", "logo not found"}, {"note", where}});
            return 0;
        }
        dos::TextReader logo;
        dos::CheckIo(logo.Open(config.Logo), dos::Operation::kOpen, config.Logo);
        do {
            dos::Text line;
            dos::CheckIo(logo.ReadLine(line), dos::Operation::kRead, config.Logo);
            dos::CheckIo(dest.WriteLine(line), dos::Operation::kWrite, config.Dest);
        } while (!logo.AtEnd());
        dos::CheckIo(logo.Close(), dos::Operation::kClose, config.Logo);
    }

    listing::TextFileSink sink(dest, config.Dest);
    listing::UploadLog log;
    const int listed = listing::WriteListingBox(sink, config, conference, log);
    dos::CheckIo(dest.Close(), dos::Operation::kClose, config.Dest);

    console.Line(dos::Text(" ") + config.Dest + " written.");
    dos::LogEvent(dos::LogLevel::kInfo, "bulletin",
                  {{"node", node.view()},
                   {"conference", conference},
                   {"dest", config.Dest.empty() ? std::string_view("-") : config.Dest.view()},
                   {"entries", listed}});
    listing::CloseUploadLog(log);
    return 0;
}

}  // namespace

constexpr std::string_view kHelp =
    "Usage: brlutil NODE CONFERENCE\n"
    "Writes the box of the files uploaded in the last 24 hours in the conference into\n"
    "the bulletin named by *DEST: in BRL.CFG (standard output without one), after the\n"
    "lines of the logo named by *LOGO:. Run it in the directory that holds BRL.CFG.\n"
    "\n"
    "Settings (environment):\n"
    "  SYSTEM          the BBS directory that holds CONFIG.<node>, a DOS name (C:\\BBS)\n"
    "  BRL_DRIVE_<L>   the Linux directory of DOS drive L (BRL_DRIVE_C=/srv/bbs)\n"
    "  BRL_LOG         the log: unset for syslog, a file's path, or off\n"
    "  BRL_SANDBOX     off: no confinement once the bulletin is made (default on)\n"
    "\n"
    "Exit status: 0, or the DOS error number of a file that failed.\n"
    "Options: --help, --version (alone). See brlutil(1).\n";

int main(int argc, char** argv) {
    if (dos::AnswerHelpOrVersion(argc, argv, "brlutil", kHelp)) return 0;
    // A console that went away (a closed pipe) is a device write fault like
    // any other, not a signal that kills the program unreported.
    std::signal(SIGPIPE, SIG_IGN);
    dos::OpenEventLog("brlutil");
    return Run(argc, argv);
}
