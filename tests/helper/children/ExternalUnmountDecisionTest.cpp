/*
 * Asks ExternalUnmountDecision about unmounts from outside, with fakes in place of its
 * collaborators, and checks whether it approves, refuses because the volume is being saved, or
 * refuses only to keep the content. A Fixture holds the fakes' answers in plain fields; a test
 * sets them, asks, and then compares the answer with the traces left behind: the log lines, the
 * uids whose lists were read and the save jobs requested. No job really runs: the fake spawner
 * stores its exit callback, and the test calls it to end the job.
 */
#include "helper/ExternalUnmountDecision.h"

#include "support/RecordingLogger.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

// The fakes note users by uid, so 501 and 0 in the tables below stand for this owner and for root.
const ConsoleUser kDecisionUser{"someone", 501, 20, "/home/someone"};
const ConsoleUser kRoot{"root", 0, 0, "/root"};

// The owner's list, and root's; records whose list was read.
class FakeReader final : public VolumeRepositoryReading {
 public:
  // An empty vector is a list that was read and holds nothing, std::nullopt one that could not be
  // read. The difference decides: the first leads to an approval, the second to a refusal.
  std::optional<std::vector<Volume>> volumes = std::vector<Volume>{};
  std::optional<std::vector<Volume>> rootVolumes = std::vector<Volume>{};
  // Uids in the order of the calls, so {501, 0} means the owner's list first and root's after it.
  // A read that yields nothing is noted too.
  std::vector<std::uint32_t> readFor;
  std::optional<std::vector<Volume>> readVolumes(const ConsoleUser& user) override {
    readFor.push_back(user.uid);
    // Whoever is not uid 0 gets the owner's list, so asking for a wrong user shows up in readFor
    // and not in the volumes returned.
    return user.uid == 0 ? rootVolumes : volumes;
  }
};

class FakeSpawner final : public SaveJobSpawning {
 public:
  // requests[i] and exits[i] belong to the same job. It stays in flight until the test calls its
  // callback.
  std::vector<ExternalUnmountSaveRequest> requests;
  std::vector<OnExit> exits;
  void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) override {
    requests.push_back(request);
    exits.push_back(std::move(onExit));
  }
  void spawnFrom(int, const ExternalUnmountSaveRequest&, OnExit) override {
    ADD_FAILURE() << "the decision itself never saves from a detached volume";
  }
};

// The lambdas given to the decision capture this and read the fields at each call. A test can
// therefore change an answer after construction, but a copied or moved Fixture would leave them
// pointing at the old object.
struct Fixture {
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::shared_ptr<FakeSpawner> spawner = std::make_shared<FakeSpawner>();
  std::optional<ConsoleUser> user = kDecisionUser;
  // Takes precedence over user. No answer in time is a third outcome beside an account and no
  // account: it refuses, where a missing account can end in an approval.
  bool userLate = false;  // the password database does not answer in time
  std::optional<ConsoleUser> root = kRoot;
  bool rootLate = false;
  // The same state is given for whichever user and volume is asked about; claimsReadFor records
  // for whom it was.
  ClaimState claim = ClaimState::free();
  std::vector<std::uint32_t> claimsReadFor;
  std::optional<std::string> rclone = "/usr/bin/rclone";
  bool tmpfs = true;
  bool mountPoint = true;
  // Counts the calls so that a test can show that the decision was taken before the mount point
  // was looked at.
  int mountPointProbes = 0;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // Declared last, so the fixture lets go of it first, while the fields that its lambdas refer to
  // still exist.
  std::shared_ptr<ExternalUnmountDecision> decision;

  Fixture() {
    decision = std::make_shared<ExternalUnmountDecision>(ExternalUnmountDecision::Collaborators{
        .consoleUserProvider =
            [this](const std::string&) { return userLate ? OwnerLookup::noAnswer() : OwnerLookup(user); },
        .rootUserProvider = [this] { return rootLate ? OwnerLookup::noAnswer() : OwnerLookup(root); },
        .volumeReader = reader,
        .claimStateProvider =
            [this](const ConsoleUser& claimant, const Uuid&) {
              claimsReadFor.push_back(claimant.uid);
              return claim;
            },
        .rclonePathProvider = [this] { return rclone; },
        .isMountPoint =
            [this](const std::string&) {
              ++mountPointProbes;
              return mountPoint;
            },
        .isTmpfs = [this](const std::string&) { return tmpfs; },
        .spawner = spawner});
  }

  // The volume the daemon mounted at `path` at the request of `requester` (none: found in the mount
  // table at the daemon's start).
  bool decide(const std::string& path, std::optional<uid_t> requester = kDecisionUser.uid) {
    // The logger is swapped in only for the length of the call, so the lines land in this
    // fixture's record. The bool cannot tell a refusal that saves from one that only keeps; answer
    // below can.
    return Log::withSwappedSharedLog(logger, [&] { return decision->shouldDissent({path, requester}); });
  }
  ExternalUnmountDecision::Answer answer(const std::string& path, std::optional<uid_t> requester = kDecisionUser.uid) {
    return Log::withSwappedSharedLog(logger, [&] { return decision->decide({path, requester}); });
  }
  // The tables compare this whole list, so an unexpected extra line fails a case just as a missing
  // one does.
  [[nodiscard]] std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : logger->lines()) out.push_back(line.message);
    return out;
  }
};

// Each call draws a new id. Two volumes made for the same path are therefore different volumes,
// and a job can be traced to the one it was started for.
Volume volumeAt(const std::string& path, bool syncEnabled = true) {
  VolumeOptions options;
  options.syncEnabled = syncEnabled;
  return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path, std::nullopt, options);
}

using Answer = ExternalUnmountDecision::Answer;

// A refusal whose volume is being saved says so; one that only keeps it says that nothing was saved
// and what the user can do. The first text is the one the app shows for its own refusals too.
TEST(ExternalUnmountDecision, EachAnswerHasItsText) {
  EXPECT_EQ(ExternalUnmountDecision::dissentText(Answer::approve), std::nullopt);
  EXPECT_EQ(ExternalUnmountDecision::dissentText(Answer::save),
            std::optional<std::string_view>("Tolvane is saving the volume's contents to disk."));
  EXPECT_EQ(ExternalUnmountDecision::dissentText(Answer::keep),
            std::optional<std::string_view>("Tolvane kept the volume mounted and saved nothing. Unmount it with "
                                            "Tolvane to save it, or copy out what you want to keep first."));
}

TEST(ExternalUnmountDecision, RulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setUp;
    std::string path;
    Answer answer;
    std::vector<std::string> log;
    // Kept apart from the answer because save does not imply a job of ours: a volume claimed by
    // the app is answered with save and 0 jobs.
    std::size_t jobs;
  };
  const std::string p = "/home/someone/Work";
  // A fresh Fixture has nothing in the way but its empty lists, so each setUp changes only what
  // its row is about. A registered volume with the rest left alone is the last row, the only one
  // here that starts a job.
  const std::vector<Case> cases = {
      {.name = "no path", .setUp = [](Fixture&) {}, .path = "", .answer = Answer::approve, .log = {}, .jobs = 0},
      {.name = "not a tmpfs",
       .setUp = [](Fixture& f) { f.tmpfs = false; },
       .path = p,
       .answer = Answer::approve,
       .log = {},
       .jobs = 0},
      {.name = "no user",
       .setUp = [](Fixture& f) { f.user.reset(); },
       .path = p,
       .answer = Answer::approve,
       .log = {"external unmount: the volume's owner has no user account with a home folder -- approving " + p},
       .jobs = 0},
      {.name = "the user's password entry not in time: refused, nothing started",
       .setUp =
           [&](Fixture& f) {
             // Registered on purpose: if the late lookup were taken for a missing account, the row
             // would end in an approval, and if it were ignored, in a job.
             f.reader->volumes = {volumeAt(p)};
             f.userLate = true;
           },
       .path = p,
       .answer = Answer::keep,
       .log = {"external unmount: the owner of " + p + " could not be looked up in time -- dissenting"},
       .jobs = 0},
      {.name = "list unreadable",
       .setUp = [](Fixture& f) { f.reader->volumes.reset(); },
       .path = p,
       .answer = Answer::keep,
       .log = {"external unmount: repository unreadable -- dissenting " + p},
       .jobs = 0},
      {.name = "not registered",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt("/elsewhere")}; },
       .path = p,
       .answer = Answer::approve,
       .log = {},
       .jobs = 0},
      {.name = "saving off",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt(p, false)}; },
       .path = p,
       .answer = Answer::approve,
       .log = {},
       .jobs = 0},
      {.name = "not a mount point",
       .setUp =
           [&](Fixture& f) {
             // The volume is registered with saving on, so the missing mount alone separates this
             // row from the last one. With nothing mounted at the path there is no content to
             // keep, and the unmount is approved.
             f.reader->volumes = {volumeAt(p)};
             f.mountPoint = false;
           },
       .path = p,
       .answer = Answer::approve,
       .log = {},
       .jobs = 0},
      {.name = "claimed by the app",
       .setUp =
           [&](Fixture& f) {
             // The app holds the claim and does the saving, so a job of ours would be a second
             // writer. The answer is still save, because the user is to be told that the contents
             // are being saved.
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::app, 12});
           },
       .path = p,
       .answer = Answer::save,
       .log = {"external unmount: app owns " + p + " -- putting it back for the app to save"},
       .jobs = 0},
      {.name = "claimed by the tool",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::cli, 12});
           },
       .path = p,
       .answer = Answer::save,
       .log = {"external unmount: dissenting " + p + " (claimed by cli)"},
       .jobs = 0},
      {.name = "claimed by a job",
       .setUp =
           [&](Fixture& f) {
             // This fresh decision has no job of its own in flight, so the log names the role
             // found in the claim and not an in-flight attempt.
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::helperJob, 12});
           },
       .path = p,
       .answer = Answer::save,
       .log = {"external unmount: dissenting " + p + " (claimed by helperJob)"},
       .jobs = 0},
      {.name = "claimed by someone unknown",
       .setUp =
           [&](Fixture& f) {
             // Nothing tells who holds the claim or whether they are saving, so the answer is keep
             // and not the save given for the known roles above. It is the state that
             // readUserClaimState gives for a planted link or fifo.
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({});
           },
       .path = p,
       .answer = Answer::keep,
       .log = {"external unmount: dissenting " + p + " (claimed by unknown)"},
       .jobs = 0},
      {.name = "claimed by this process",
       .setUp =
           [&](Fixture& f) {
             // A claim held by the own process is answered with save and leaves no trace: neither
             // a log line nor a job.
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldBySelf();
           },
       .path = p,
       .answer = Answer::save,
       .log = {},
       .jobs = 0},
      {.name = "rclone missing",
       .setUp =
           [&](Fixture& f) {
             // The claim is free, so a job would be next, but there is no rclone for it. The
             // unmount is refused all the same, since a tmpfs loses its contents when it is
             // unmounted.
             f.reader->volumes = {volumeAt(p)};
             f.rclone.reset();
           },
       .path = p,
       .answer = Answer::keep,
       .log = {"external unmount: rclone is not installed -- dissenting " + p},
       .jobs = 0},
      {.name = "free: a job saves it",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt(p)}; },
       .path = p,
       .answer = Answer::save,
       .log = {"external unmount: dissenting to save " + p},
       .jobs = 1},
  };
  // The same for a mount its owner asked for and for one whose requester is unknown (root's list,
  // read as well then, is empty).
  for (const std::optional<uid_t> requester : {std::optional<uid_t>(kDecisionUser.uid), std::optional<uid_t>()}) {
    // With the requester unknown, root's list is read but is empty, so it adds neither a match nor
    // a log line, and the same expectations hold for both rounds.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (requester ? " (asked for by its owner)" : " (requester unknown)"));
      Fixture f;
      c.setUp(f);
      EXPECT_EQ(f.answer(c.path, requester), c.answer);
      EXPECT_EQ(f.messages(), c.log);
      EXPECT_EQ(f.spawner->requests.size(), c.jobs);
    }
  }
}

// Root may make a volume over a folder of someone else; its root in RAM takes the folder's owner.
// For a mount whose requester is unknown (found in the table at the daemon's start) root's list is
// read as well as the owner's, and a volume found only there is decided and saved as root.
TEST(ExternalUnmountDecision, AMountOfUnknownRequesterIsLookedForInItsOwnersListAndRoots) {
  const std::string p = "/home/someone/Work";
  // One volume is shared by the rows, so a job can be checked against its id. The other lies at a
  // different path and gives root a list that is not empty but has no match.
  const auto volume = volumeAt(p);
  const auto elsewhere = volumeAt("/home/someone/Other");
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setUp;
    bool dissent;
    std::vector<std::uint32_t> listsRead;
    // Also settles the expected answer: a refusal with a user here must be save, a refusal without
    // one must be keep.
    std::optional<ConsoleUser> jobFor;  // none: no job
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {.name = "in root's list only: saved as root",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes = {volume}; },
       .dissent = true,
       .listsRead = {501, 0},
       .jobFor = kRoot,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "the owner has no account, root's list has it: saved as root",
       .setUp =
           [&](Fixture& f) {
             // Without an account there is no owner's list to read, hence {0} alone. The missing
             // account by itself does not approve: root's list still has its say, and here it has
             // the volume.
             f.user.reset();
             f.reader->rootVolumes = {volume};
           },
       .dissent = true,
       .listsRead = {0},
       .jobFor = kRoot,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "root's list unreadable: refused, nothing started",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes.reset(); },
       .dissent = true,
       .listsRead = {501, 0},
       .jobFor = std::nullopt,
       .log = {"external unmount: root's repository unreadable -- dissenting " + p}},
      {.name = "root's password entry not in time: refused, nothing read",
       .setUp = [&](Fixture& f) { f.rootLate = true; },
       .dissent = true,
       .listsRead = {501},
       .jobFor = std::nullopt,
       .log = {"external unmount: root could not be looked up in time -- dissenting " + p}},
      {.name = "in neither list: approved",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes = {elsewhere}; },
       .dissent = false,
       .listsRead = {501, 0},
       .jobFor = std::nullopt,
       .log = {}},
      {.name = "no root account: approved",
       .setUp = [&](Fixture& f) { f.root.reset(); },
       .dissent = false,
       .listsRead = {501},
       .jobFor = std::nullopt,
       .log = {}},
      {.name = "in the owner's list: root's is read too",
       .setUp =
           [&](Fixture& f) {
             // A match in the owner's list does not end the search. Root's list could name the
             // same path, and two matches would have to be refused, so both are read before the
             // volume is chosen.
             f.reader->volumes = {volume};
             f.reader->rootVolumes = {elsewhere};
           },
       .dissent = true,
       .listsRead = {501, 0},
       .jobFor = kDecisionUser,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "the owner is root: one read only",
       .setUp =
           [&](Fixture& f) {
             // The owner lookup has already given root, so root's entry is not waited for: with
             // rootLate set, depending on it would end in a refusal. The list is read once, not
             // once as the owner's and again as root's.
             f.user = kRoot;
             f.rootLate = true;
             f.reader->rootVolumes = {elsewhere};
           },
       .dissent = false,
       .listsRead = {0},
       .jobFor = std::nullopt,
       .log = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setUp(f);
    // A refusal that starts no job keeps the volume without saving it.
    EXPECT_EQ(f.answer(p, std::nullopt), !c.dissent ? Answer::approve : c.jobFor ? Answer::save : Answer::keep);
    EXPECT_EQ(f.reader->readFor, c.listsRead);
    EXPECT_EQ(f.messages(), c.log);
    if (!c.jobFor) {
      EXPECT_TRUE(f.spawner->requests.empty());
      continue;
    }
    ASSERT_EQ(f.spawner->requests.size(), 1u);
    // Compares the user, the volume id and the rclone path together. No source descriptor is set,
    // as the decision's jobs save from the volume's path.
    EXPECT_EQ(f.spawner->requests[0], (ExternalUnmountSaveRequest{*c.jobFor, volume.id(), "/usr/bin/rclone"}));
    // The claim is the one in the data directory of the user the volume is saved for.
    EXPECT_EQ(f.claimsReadFor, std::vector<std::uint32_t>{c.jobFor->uid});
  }
}

TEST(ExternalUnmountDecision, TheJobCarriesUserVolumeAndRclone) {
  Fixture f;
  const auto volume = volumeAt("/home/someone/Work");
  // The other volume comes first, so a decision that took the head of the list instead of the
  // matching path would send the wrong id.
  f.reader->volumes = {volumeAt("/home/someone/Other"), volume};
  EXPECT_TRUE(f.decide("/home/someone/Work"));
  ASSERT_EQ(f.spawner->requests.size(), 1u);
  EXPECT_EQ(f.spawner->requests[0], (ExternalUnmountSaveRequest{kDecisionUser, volume.id(), "/usr/bin/rclone"}));
}

TEST(ExternalUnmountDecision, InFlightVolumeIsRefusedWithoutASecondJobUntilItsJobEnds) {
  // In its owner's list, or in root's (root's volume over the owner's folder), whether the daemon
  // knows who asked for it or not.
  struct Case {
    const char* name;
    // Chooses which list gets the volume; the other stays empty, so there is a single match in
    // each row.
    bool inRootsList;
    std::optional<uid_t> requester;
  };
  for (const auto& c : {Case{"the owner's", false, kDecisionUser.uid}, Case{"root's, asked for by root", true, 0},
                        Case{"root's, requester unknown", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The claim stays free throughout, so what refuses the second attempt below is the decision's
    // own record of its running job and not a lock.
    const auto volume = volumeAt("/home/someone/Work");
    (c.inRootsList ? f.reader->rootVolumes : f.reader->volumes) = {volume};
    ASSERT_EQ(f.answer(volume.mountPath(), c.requester), Answer::save);
    // A job of ours saves it already.
    EXPECT_EQ(f.answer(volume.mountPath(), c.requester), Answer::save);
    EXPECT_EQ(f.spawner->requests.size(), 1u);
    EXPECT_EQ(f.messages().back(), "external unmount: dissenting in-flight attempt on " + volume.mountPath());
    EXPECT_TRUE(f.decision->isInFlight(volume.id()));

    // Ends the first job by hand with status 1. The callback writes the log line itself, so it
    // needs the swapped logger just as the decision does.
    Log::withSwappedSharedLog(f.logger, [&] { f.spawner->exits[0](1); });
    EXPECT_FALSE(f.decision->isInFlight(volume.id()));
    EXPECT_EQ(f.messages().back(), "external-unmount-save: job exited 1 for " + volume.mountPath());
    // A failed save clears the entry too, so the next attempt starts a second job instead of being
    // refused for ever on account of one that has ended.
    EXPECT_TRUE(f.decide(volume.mountPath(), c.requester));
    EXPECT_EQ(f.spawner->requests.size(), 2u);

    // A job that could not start (-1) clears its entry the same way.
    Log::withSwappedSharedLog(f.logger, [&] { f.spawner->exits[1](-1); });
    EXPECT_FALSE(f.decision->isInFlight(volume.id()));
  }
}

TEST(ExternalUnmountDecision, InFlightVolumeWhoseSavingWasTurnedOffIsApproved) {
  Fixture f;
  auto volume = volumeAt("/home/someone/Work");
  f.reader->volumes = {volume};
  EXPECT_TRUE(f.decide(volume.mountPath()));
  // Same id, and the first job has not ended, so the volume is still in flight. The approval shows
  // that switched-off saving counts before the in-flight record.
  volume.options.syncEnabled = false;
  // The reader holds its own copy of the volume, so the changed option has to be handed over
  // again. The decision sees it because it reads the list anew for each question.
  f.reader->volumes = {volume};
  EXPECT_FALSE(f.decide(volume.mountPath()));
}

TEST(ExternalUnmountDecision, AnEndedDecisionIgnoresItsJobsExit) {
  Fixture f;
  f.reader->volumes = {volumeAt("/home/someone/Work")};
  EXPECT_TRUE(f.decide("/home/someone/Work"));
  // Copied out so that it can be called after the decision is gone, as happens when a job outlasts
  // the decision that started it.
  auto onExit = f.spawner->exits[0];
  // This drops the fixture's reference. If the callback kept the decision alive, the call below
  // would log the job's exit as usual and the line count would grow.
  f.decision.reset();
  const auto before = f.logger->lines().size();
  Log::withSwappedSharedLog(f.logger, [&] { onExit(0); });
  EXPECT_EQ(f.logger->lines().size(), before);
}

// A link leads wherever its owner points it: a registered path that reaches the mounted one only
// through a link is not the volume. It keeps the content (no volume chosen, nothing approved, no
// job), whichever way round the link goes.
TEST(ExternalUnmountDecision, APathReachedOnlyThroughASymbolicLinkKeepsTheContent) {
  const test::TempDir tmp("tolvane-decision");
  // The temp folder may itself lie behind a link. Resolving it first leaves alias as the only link
  // in the paths, so nothing else can cause the refusal.
  const std::string dir = std::filesystem::canonical(tmp.path()).string();
  std::filesystem::create_directory(dir + "/real");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/alias");
  struct Case {
    std::string registered;
    std::string mounted;
  };
  for (const auto& c : {Case{dir + "/alias", dir + "/real"}, Case{dir + "/real", dir + "/alias"}}) {
    SCOPED_TRACE("registered at " + c.registered + ", mounted at " + c.mounted);
    Fixture f;
    f.reader->volumes = {volumeAt(c.registered)};
    EXPECT_EQ(f.answer(c.mounted), Answer::keep);
    EXPECT_EQ(f.messages(),
              std::vector<std::string>{"external unmount: no volume is registered at " + c.mounted + ", but " +
                                       c.registered + " leads there through a symbolic link -- keeping it mounted"});
    EXPECT_TRUE(f.spawner->requests.empty());
    // The refusal falls while the volume is being looked up, before the mount point is probed.
    EXPECT_EQ(f.mountPointProbes, 0);
  }
}

// Only a volume registered at exactly the mounted path, in the lists of whoever may have asked for
// the mount, is the volume. When more than one is, or none is but a registered path leads there
// through a link, the content is kept and the journal says why; the link's owner never decides.
TEST(ExternalUnmountDecision, TheVolumeIsTheOneRegisteredAtTheMountedPathInTheRequestersList) {
  const test::TempDir tmp("tolvane-decision");
  const std::string dir = std::filesystem::canonical(tmp.path()).string();
  const std::string mounted = dir + "/Work";
  const std::string link = dir + "/Link";
  std::filesystem::create_directory(mounted);
  std::filesystem::create_directory(dir + "/Other");
  std::filesystem::create_directory_symlink(mounted, link);
  // Same path but different ids, so the expected job shows whose volume was chosen and not merely
  // that one was.
  const auto rootsVolume = volumeAt(mounted);
  const auto ownersVolume = volumeAt(mounted);
  // Saving is off so that a wrong choice shows: if the link were followed and its volume taken,
  // the unmount would be approved and root's contents lost.
  const auto ownersLinkSavingOff = volumeAt(link, false);
  const std::string twice =
      "external unmount: " + mounted + " matches more than one registered volume -- keeping it mounted";
  const std::string throughLink = "external unmount: no volume is registered at " + mounted + ", but " + link +
                                  " leads there through a symbolic link -- keeping it mounted";
  const std::string saving = "external unmount: dissenting to save " + mounted;
  const auto job = [](const ConsoleUser& user, const Volume& volume) {
    return std::optional<ExternalUnmountSaveRequest>({user, volume.id(), "/usr/bin/rclone"});
  };
  struct Case {
    std::string name;
    std::optional<uid_t> requester;
    std::vector<Volume> owners;
    std::vector<Volume> roots;
    bool dissent;
    std::vector<std::uint32_t> listsRead;
    std::optional<ExternalUnmountSaveRequest> job;
    std::vector<std::string> log;
  };
  // The rows go by requester: three for root, five for the owner, four for none known. In the
  // tenth, for example, the lists of 501 and 0 are both read; the owner's link is no exact match,
  // root's entry is, so one job is expected, for root and with the id of rootsVolume. Only when no
  // exact match exists does a link turn an approval into keep.
  const std::vector<Case> cases = {
      {.name = "root asked; the owner's link to it with saving off is never read: saved as root",
       .requester = 0,
       .owners = {ownersLinkSavingOff},
       .roots = {rootsVolume},
       .dissent = true,
       .listsRead = {0},
       .job = job(kRoot, rootsVolume),
       .log = {saving}},
      {.name = "root asked; the owner registered the very path with saving off: root's, saved as root",
       .requester = 0,
       .owners = {volumeAt(mounted, false)},
       .roots = {rootsVolume},
       .dissent = true,
       .listsRead = {0},
       .job = job(kRoot, rootsVolume),
       .log = {saving}},
      {.name = "root asked, root's list lacks it: the owner's list does not speak for it",
       .requester = 0,
       .owners = {ownersVolume},
       .roots = {},
       .dissent = false,
       .listsRead = {0},
       .job = std::nullopt,
       .log = {}},
      {.name = "the owner asked: root's list is never read",
       .requester = kDecisionUser.uid,
       .owners = {ownersVolume},
       .roots = {rootsVolume},
       .dissent = true,
       .listsRead = {501},
       .job = job(kDecisionUser, ownersVolume),
       .log = {saving}},
      {.name = "the owner asked, the path is in their list twice: kept",
       .requester = kDecisionUser.uid,
       .owners = {ownersVolume, volumeAt(mounted)},
       .roots = {},
       .dissent = true,
       .listsRead = {501},
       .job = std::nullopt,
       .log = {twice}},
      {.name = "the owner asked, their list has only a link to it: kept",
       .requester = kDecisionUser.uid,
       .owners = {volumeAt(link)},
       .roots = {},
       .dissent = true,
       .listsRead = {501},
       .job = std::nullopt,
       .log = {throughLink}},
      {.name = "the owner asked, their list has a link to it and the path: the path's volume",
       .requester = kDecisionUser.uid,
       .owners = {volumeAt(link), ownersVolume},
       .roots = {},
       .dissent = true,
       .listsRead = {501},
       .job = job(kDecisionUser, ownersVolume),
       .log = {saving}},
      {.name = "the owner asked, nothing registered leads there: approved",
       .requester = kDecisionUser.uid,
       .owners = {volumeAt(dir + "/Other"), volumeAt(dir + "/gone")},
       .roots = {},
       .dissent = false,
       .listsRead = {501},
       .job = std::nullopt,
       .log = {}},
      {.name = "requester unknown, the path in the owner's list and in root's: kept",
       .requester = std::nullopt,
       .owners = {ownersVolume},
       .roots = {rootsVolume},
       .dissent = true,
       .listsRead = {501, 0},
       .job = std::nullopt,
       .log = {twice}},
      {.name = "requester unknown, the owner's link with saving off and root's path: saved as root",
       .requester = std::nullopt,
       .owners = {ownersLinkSavingOff},
       .roots = {rootsVolume},
       .dissent = true,
       .listsRead = {501, 0},
       .job = job(kRoot, rootsVolume),
       .log = {saving}},
      {.name = "requester unknown, only the owner's link with saving off: kept",
       .requester = std::nullopt,
       .owners = {ownersLinkSavingOff},
       .roots = {},
       .dissent = true,
       .listsRead = {501, 0},
       .job = std::nullopt,
       .log = {throughLink}},
      {.name = "requester unknown, a link in root's list: kept",
       .requester = std::nullopt,
       .owners = {},
       .roots = {volumeAt(link)},
       .dissent = true,
       .listsRead = {501, 0},
       .job = std::nullopt,
       .log = {throughLink}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Both lists are filled whoever asks, so a list that should not have been read shows in
    // readFor and possibly in the answer.
    f.reader->volumes = c.owners;
    f.reader->rootVolumes = c.roots;
    // A refusal that starts no job keeps the volume without saving it.
    EXPECT_EQ(f.answer(mounted, c.requester), !c.dissent ? Answer::approve : c.job ? Answer::save : Answer::keep);
    EXPECT_EQ(f.reader->readFor, c.listsRead);
    EXPECT_EQ(f.messages(), c.log);
    if (!c.job) {
      EXPECT_TRUE(f.spawner->requests.empty());
      continue;
    }
    // Comparing whole vectors also checks that exactly one job was started.
    EXPECT_EQ(f.spawner->requests, std::vector<ExternalUnmountSaveRequest>{*c.job});
  }
}

// A user may mount only over a folder of their own, so the volume's owner is the one who asked for
// it; when the two differ, nothing tells whose volume it is.
TEST(ExternalUnmountDecision, AMountWhoseOwnerIsNotItsRequesterIsKept) {
  Fixture f;
  // With saving off this volume would be approved if the list were consulted. The keep below
  // therefore shows that the mismatch of 502 and 501 is settled first, and the empty readFor
  // confirms it.
  f.reader->volumes = {volumeAt("/home/someone/Work", false)};
  EXPECT_EQ(f.answer("/home/someone/Work", 502), Answer::keep);
  EXPECT_TRUE(f.reader->readFor.empty());
  EXPECT_EQ(f.messages(), std::vector<std::string>{"external unmount: /home/someone/Work was mounted for uid 502 but "
                                                   "belongs to uid 501 -- keeping it mounted"});
  EXPECT_TRUE(f.spawner->requests.empty());
}

// Root asked for the mount: a password entry of root not had in time refuses, and reads nothing.
TEST(ExternalUnmountDecision, RootsMountWaitsForRootsEntryAndList) {
  const std::string p = "/home/someone/Work";
  struct Case {
    const char* name;
    bool rootLate;
    bool rootsListReadable;
    // Empty when root's entry is late, because there is no user to read a list for; {0} when the
    // entry is there and the read itself fails.
    std::vector<std::uint32_t> listsRead;
    std::string log;
  };
  for (const auto& c : {Case{"root's entry not in time",
                             true,
                             true,
                             {},
                             "external unmount: root could not be looked "
                             "up in time -- dissenting " +
                                 p},
                        Case{"root's list unreadable",
                             false,
                             false,
                             {0},
                             "external unmount: root's repository unreadable -- dissenting " + p}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.rootLate = c.rootLate;
    // The owner's list has the path with saving off, which would approve the unmount. Root asked
    // for this mount, so that list must not be used as a fallback when root's is not to be had.
    f.reader->volumes = {volumeAt(p, false)};
    // Takes root's list from empty to unreadable. Left empty, it would mean that root has no such
    // volume, and the unmount would be approved.
    if (!c.rootsListReadable) f.reader->rootVolumes.reset();
    EXPECT_EQ(f.answer(p, 0), Answer::keep);
    EXPECT_EQ(f.reader->readFor, c.listsRead);
    EXPECT_EQ(f.messages(), std::vector<std::string>{c.log});
    EXPECT_TRUE(f.spawner->requests.empty());
  }
}

}  // namespace
}  // namespace tolvane::helper
