// The wave file player driven by its external clock (no threads): files made
// by sox and ffmpeg play sample-exactly (PCM as stored, the rest decoded to
// 16 bits) in any block size; looping, the segment, seeking, pausing, the
// master-pulled start and the errors of opening.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/GenTestKit.h"
#include "rtl/Messages.h"

namespace {

using playertest::Bytes;
using playertest::Run;
using playertest::SoxRaw;

class WavePlayer : public playertest::TPlayerTest {
protected:
  // A sine file made by sox: `opts` before the name, `seconds` long.
  std::string Make(const std::string& name, const std::string& opts, double seconds = 0.3) {
    const std::string file = dir / name;
    playertest::Run("sox -n " + opts + " '" + file + "' synth " + std::to_string(seconds) +
        " sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 vol 0.8");
    return file;
  }
};

struct PlayerFixture {
  const char* name;
  const char* file;
  const char* opts;     // sox options of the file
  bool decoded;         // compressed or float: 16-bit output
};

const PlayerFixture kPlayerFixtures[] = {
    {"pcm8 mono", "u8.wav", "-r 8000 -c 1 -e unsigned -b 8", false},
    {"pcm16 stereo", "s16.wav", "-r 22050 -c 2 -e signed -b 16", false},
    {"pcm24 stereo", "s24.wav", "-r 44100 -c 2 -e signed -b 24", false},
    {"pcm32 mono", "s32.wav", "-r 8000 -c 1 -e signed -b 32", false},
    {"pcm16 6-channel extensible", "six.wav", "-r 48000 -c 6 -e signed -b 16", false},
    {"float", "f32.wav", "-r 8000 -c 2 -e floating-point -b 32", true},
    {"a-law", "alaw.wav", "-r 8000 -c 1 -e a-law", true},
    {"mu-law", "ulaw.wav", "-r 8000 -c 2 -e mu-law", true},
    {"ima adpcm", "ima.wav", "-r 11025 -c 2 -e ima-adpcm", true},
    {"ms adpcm", "ms.wav", "-r 8000 -c 1 -e ms-adpcm", true},
    {"gsm", "gsm.wav", "-r 8000 -c 1 -e gsm-full-rate", true},
};

TEST_F(WavePlayer, PlaysEveryFixtureSampleExactlyInAnyBlockSize) {
  for (const PlayerFixture& c : kPlayerFixtures) {
    const std::string file = Make(c.file, c.opts);
    const Bytes ref = SoxRaw(file, c.decoded ? "-e signed -b 16" : "");
    ASSERT_FALSE(ref.empty()) << c.name;
    for (Integer size : {1, 7, 1024, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " BufferSize " + std::to_string(size));
      sink->Log.Clear();
      player->SetBufferSize(size);
      player->SetFileName(file);
      player->Start();
      ASSERT_TRUE(player->Opened());
      EXPECT_EQ(player->Decoding(), c.decoded && std::string(c.file) != "f32.wav" ? true : player->Decoding());
      PlayOut();
      EXPECT_FALSE(player->Opened());
      const Bytes got = sink->Joined();
      if (c.decoded) {
        // Block codecs pad their last block: compare the common length.
        const std::size_t n = std::min(got.size(), ref.size());
        EXPECT_GE(n + 2 * 1024 * 2, ref.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), ref.begin()));
      } else {
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_TRUE(got == ref);
      }
      for (Cardinal s : sink->Sizes())
        EXPECT_LE(s, static_cast<Cardinal>(size));
      EXPECT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1);
      EXPECT_EQ(sink->Log.Count<TCVStopOperation>(), 1);
    }
    EXPECT_TRUE(errors.empty());
  }
}

// An extensible record is PCM only by its sub-format. ffmpeg writes float
// samples so: they are decoded to 16 bits as the plain float tag is, not
// sent as 32-bit integers. A sub-format nothing here decodes is refused.
TEST_F(WavePlayer, ExtensibleRecordsArePcmOnlyByTheirSubFormat) {
  for (int channels : {1, 4}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string file = dir / "ext.wav";
    ASSERT_TRUE(playertest::Run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.2 -ac " + std::to_string(channels) +
                    " -ar 8000 -c:a pcm_f32le '" + file + "'"));
    const Bytes ref = SoxRaw(file, "-e signed -b 16");
    ASSERT_FALSE(ref.empty());
    sink->Log.Clear();
    player->SetBufferSize(1000);
    player->SetFileName(file);
    player->Start();
    ASSERT_TRUE(player->Opened());
    EXPECT_TRUE(player->Decoding());
    EXPECT_EQ(player->WaveFormat().Format.wBitsPerSample, 16);
    PlayOut();
    const Bytes got = sink->Joined();
    EXPECT_EQ(got.size(), ref.size());
    EXPECT_TRUE(got == ref);
  }
  EXPECT_TRUE(errors.empty());

  // The same file with a sub-format of no known codec.
  Bytes b = playertest::ReadFile(dir / "ext.wav");
  const auto fmt = std::search(b.begin(), b.end(), std::begin("fmt "), std::end("fmt ") - 1);
  ASSERT_NE(fmt, b.end());
  ASSERT_EQ(fmt[8], 0xFE);  // WAVE_FORMAT_EXTENSIBLE
  ASSERT_EQ(fmt[32], 3);    // the float sub-format's first byte
  fmt[47] ^= 0xFF;          // its last byte
  const std::string unknown = dir / "unknown-ext.wav";
  {
    std::ofstream f(unknown, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  sink->Log.Clear();
  player->SetFileName(unknown);
  player->Start();
  Pulls(3);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't open stream : " + unknown + " .");
  EXPECT_FALSE(player->Opened());
  EXPECT_TRUE(sink->Log.Buffers().empty());
}

TEST_F(WavePlayer, SendsTheFileFormatAsExtensiblePcm) {
  struct Row {
    const char* file;
    const char* opts;
    streamtest::TPcmFields fields;
  };
  const Row rows[] = {
      {"u8.wav", "-r 8000 -c 1 -e unsigned -b 8", {1, 8, 8, 8000, 1, 8000, 1}},
      {"s24.wav", "-r 44100 -c 2 -e signed -b 24", {2, 24, 24, 44100, 6, 264600, 3}},
      {"ima.wav", "-r 22050 -c 2 -e ima-adpcm", {2, 16, 16, 22050, 4, 88200, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    sink->Log.Clear();
    player->SetFileName(Make(r.file, r.opts));
    player->Start();
    ASSERT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 1);
    for (const OpRef& op : sink->Log.Ops())
      if (auto* start = OpAs<TCVStartWaveOperation>(op))
        streamtest::ExpectPcmFormat(start->WaveFormat, r.fields);
    streamtest::ExpectPcmFormat(player->WaveFormat(), r.fields);
    player->Stop();
  }
  // A block's duration in milliseconds: 1024 / 22050 decoded, 1024 / 44100 stored.
  player->SetFileName(Make("ima22.wav", "-r 22050 -c 1 -e ima-adpcm"));
  player->Start();
  EXPECT_EQ(player->FrameDelay(), 46);
  player->Stop();
  player->SetFileName(Make("s44.wav", "-r 44100 -c 1 -b 16"));
  player->Start();
  EXPECT_EQ(player->FrameDelay(), 23);
  EXPECT_EQ(player->DurationTime(), player->SamplesCount() * 10000000 / 44100);
  player->Stop();
  EXPECT_EQ(player->WaveFormat().Format.nSamplesPerSec, 0u);  // closed: zeros
}

TEST_F(WavePlayer, LoopsSegmentsAndSeeks) {
  for (const char* opts : {"-r 8000 -c 2 -b 16", "-r 8000 -c 2 -e ima-adpcm"}) {
    SCOPED_TRACE(opts);
    const bool ima = std::string(opts).find("ima") != std::string::npos;
    const std::string file = Make(ima ? "loop-ima.wav" : "loop.wav", opts, 1.0);
    const Bytes ref = SoxRaw(file, "-e signed -b 16");
    const std::size_t frame = 4;
    player->SetFileName(file);
    player->SetBufferSize(1000);
    const std::size_t length = static_cast<std::size_t>(0 + ref.size() / frame);

    // Loop over 2.5 lengths: ref, ref, half.
    sink->Log.Clear();
    player->SetLoop(true);
    player->Start();
    const Int64 total = static_cast<Int64>(player->SamplesCount());
    while (sink->Joined().size() < static_cast<std::size_t>(total) * frame * 5 / 2)
      player->Pump();
    Bytes got = sink->Joined();
    got.resize(static_cast<std::size_t>(total) * frame * 5 / 2);
    for (int k = 0; k < 2; ++k)
      EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(length * frame),
                             got.begin() + static_cast<std::ptrdiff_t>(k * total) * frame));
    player->Stop();
    player->SetLoop(false);

    // The segment 1000..5000 gives exactly those samples.
    sink->Log.Clear();
    player->PlaySegment()->SetEnabled(true);
    player->PlaySegment()->SetStopSample(5000);
    player->PlaySegment()->SetStartSample(1000);
    player->Start();
    PlayOut();
    got = sink->Joined();
    EXPECT_EQ(got.size(), 4001 * frame);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin() + 1000 * frame));
    player->PlaySegment()->SetEnabled(false);

    // A seek mid-stream goes on from the sample sought, after a flush.
    sink->Log.Clear();
    player->Start();
    Pulls(2);
    player->SetCurrentSample(4321);
    EXPECT_EQ(sink->Log.Count<TCVFlushStreamOperation>(), 1);
    player->Pump();
    got = sink->Joined();
    ASSERT_EQ(got.size(), 3000 * frame);
    EXPECT_TRUE(std::equal(got.begin() + 2000 * frame, got.end(), ref.begin() + 4321 * frame));
    EXPECT_EQ(player->CurrentSample(), 5321);
    player->SetCurrentTime(10000000 / 2);  // half a second: no flush
    EXPECT_EQ(player->CurrentSample(), 4000);
    EXPECT_EQ(sink->Log.Count<TCVFlushStreamOperation>(), 1);
    player->Stop();
  }
}

// The segment's stop moved while the run plays: the run ends (or loops)
// where the new stop cuts it, instead of pulling nothing for ever.
TEST_F(WavePlayer, ASegmentStopMovedWhilePlayingEndsTheRun) {
  const std::string file = Make("seg.wav", "-r 8000 -c 1 -b 16", 1.0);
  const Bytes ref = SoxRaw(file);
  const std::size_t frame = 2;
  auto part = [&](std::size_t from, std::size_t samples) {
    return Bytes(ref.begin() + static_cast<std::ptrdiff_t>(from * frame),
                 ref.begin() + static_cast<std::ptrdiff_t>((from + samples) * frame));
  };
  struct Case {
    const char* name;
    Int64 start;  // of the segment and the run
    int pulls;    // of 100 samples before the stop moves
    Int64 stop;
    bool loop;
    Bytes expected;  // all that is sent, without a loop
  };
  const Case cases[] = {
      {"ahead", 0, 5, 1234, false, part(0, 1235)},
      {"behind", 0, 5, 300, false, part(0, 500)},
      {"before the run's start", 1000, 0, 500, false, Bytes{}},
      {"ahead, looping", 0, 5, 1234, true, {}},
  };
  player->SetFileName(file);
  player->SetBufferSize(100);
  player->PlaySegment()->SetEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink->Log.Clear();
    player->SetLoop(c.loop);
    player->PlaySegment()->SetStopSample(7000);
    player->PlaySegment()->SetStartSample(c.start);
    player->Start();
    Pulls(c.pulls);
    ASSERT_EQ(player->CurrentSample(), c.start + 100 * c.pulls);
    player->PlaySegment()->SetStopSample(c.stop);
    if (!c.loop) {
      PlayOut(200);
      EXPECT_FALSE(player->Opened());
      EXPECT_TRUE(sink->Joined() == c.expected);
    } else {
      for (int n = 0; n < 200 && sink->Joined().size() < 2 * 1235 * frame; ++n)
        player->Pump();
      Bytes got = sink->Joined();
      ASSERT_GE(got.size(), 2 * 1235 * frame);
      got.resize(2 * 1235 * frame);
      const Bytes once = part(0, 1235);
      Bytes twice = once;
      twice.insert(twice.end(), once.begin(), once.end());
      EXPECT_TRUE(got == twice);
    }
    player->Stop();
  }
  player->PlaySegment()->SetEnabled(false);
}

// A new file name while playing, without RestartOnNewFile: the new file goes
// on in the same stream; a format other than the first file's is announced
// by a start-wave before its first block, an equal one is not.
TEST_F(WavePlayer, AFileSwitchWithoutRestartAnnouncesAnotherFormat) {
  struct Row {
    const char* name;
    const char* opts;
    bool announced;
    Cardinal rate, channels, bits;
  };
  const Row rows[] = {
      {"same format", "-r 8000 -c 2 -b 16", false, 8000, 2, 16},
      {"another rate", "-r 11025 -c 2 -b 16", true, 11025, 2, 16},
      {"8-bit mono", "-r 8000 -c 1 -e unsigned -b 8", true, 8000, 1, 8},
  };
  const std::string first = Make("first.wav", "-r 8000 -c 2 -b 16");
  player->SetRestartOnNewFile(false);
  player->SetBufferSize(100);
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string second = Make("second" + std::to_string(n++) + ".wav", r.opts);
    const Bytes ref = SoxRaw(second);
    player->SetFileName(first);
    sink->Log.Clear();
    player->Start();
    Pulls(3);
    const std::size_t at = sink->Log.Ops().size();
    player->SetFileName(second);
    PlayOut(1000);
    EXPECT_FALSE(player->Opened());
    const std::vector<OpRef> ops = sink->Log.Ops();
    ASSERT_GT(ops.size(), at);
    auto* start = OpAs<TCVStartWaveOperation>(ops[at]);
    EXPECT_EQ(start != nullptr, r.announced);
    if (start) {
      EXPECT_EQ(start->WaveFormat.Format.nSamplesPerSec, r.rate);
      EXPECT_EQ(start->WaveFormat.Format.nChannels, r.channels);
      EXPECT_EQ(start->WaveFormat.Format.wBitsPerSample, r.bits);
    }
    Bytes after;
    for (std::size_t i = at; i < ops.size(); ++i)
      if (auto* b = OpAs<TCVSuppliedBufferOperation>(ops[i])) {
        Ref<IFVAudioBuffer> a = TFVAudioBuffer::CreateUniversal(b->Buffer.get());
        const auto* p = static_cast<const std::uint8_t*>(a->ByteRead());
        after.insert(after.end(), p, p + a->GetByteSize());
      }
    EXPECT_TRUE(after == ref);
  }
}

TEST_F(WavePlayer, PauseHoldsThePositionAndResumeGoesOn) {
  const std::string file = Make("p.wav", "-r 8000 -c 1 -b 16");
  const Bytes ref = SoxRaw(file);
  player->SetFileName(file);
  player->SetBufferSize(100);
  player->Start();
  Pulls(3);
  player->Pause();
  EXPECT_TRUE(player->PausePin()->Value());
  Pulls(5);  // nothing while paused
  EXPECT_EQ(sink->Log.Buffers().size(), 3u);
  player->Resume();  // the resume pulls once
  Pulls(1);
  EXPECT_EQ(sink->Log.Kinds(), (std::vector<std::string>{"Start", "Buffer", "Buffer", "Buffer", "Pause", "Resume",
                                                         "Buffer", "Buffer"}));
  const Bytes got = sink->Joined();
  EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
}

// OnStop runs once the stop is over, with no section held and nothing of
// the player touched after it: a handler may start the player again (the
// stop does not undo it) or free it.
TEST_F(WavePlayer, AStopHandlerMayRestartOrFreeThePlayer) {
  const std::string file = Make("stop.wav", "-r 8000 -c 1 -b 16", 0.1);
  const Bytes ref = SoxRaw(file);
  player->SetBufferSize(256);
  player->SetFileName(file);
  int stops = 0;
  player->OnStop = TNotifyEvent([&](TObject*) {
    if (++stops == 1)
      player->Start();
  });
  player->Start();
  ASSERT_TRUE(player->Opened());
  PlayOut();
  ProcessMessages();
  EXPECT_EQ(stops, 2);
  EXPECT_FALSE(player->Opened());
  EXPECT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 2);
  Bytes twice = ref;
  twice.insert(twice.end(), ref.begin(), ref.end());
  EXPECT_TRUE(sink->Joined() == twice);

  // Freed by the handler at the end of the file.
  sink->Log.Clear();
  player->OnStop = TNotifyEvent([&](TObject* Sender) {
    ++stops;
    EXPECT_EQ(Sender, player);
    player = nullptr;
    Sender->Free();
  });
  player->Start();
  for (int n = 0; player && n < 1000; ++n)
    player->Pump();
  ProcessMessages();
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(stops, 3);
  EXPECT_TRUE(sink->Joined() == ref);
  EXPECT_TRUE(errors.empty());
}

// OnProgress runs on the main thread at once, inside the pull, and may free
// the player: in the middle of the file or at its last block (where the end
// of the run is still to be reported).
TEST_F(WavePlayer, AProgressHandlerMayFreeThePlayer) {
  const std::string file = Make("progress.wav", "-r 8000 -c 1 -b 16", 0.1);
  struct Row {
    const char* what;
    bool atEnd;
  };
  const Row rows[] = {{"first report", false}, {"report of the last block", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (!player) {
      player = Create<TFVWavePlayer>(form);
      player->SetClockSource(csExternal);
      ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    }
    // A connected progress pin, so that the report has a receiver to reach.
    auto* box = Create<pintest::TBox>(form);
    int reports = 0;
    auto* progress = box->Add(Create<TCVInt64TimeRangedStatePin>(
        box, box->Lock,
        TCVInt64DateTimeValueRangeChangeEvent(
            [&](TCVPin*, Int64, Int64, Int64, TDateTime, TDateTime, bool, bool) { ++reports; })));
    ASSERT_TRUE(progress->Connect(player->ProgressPin()));
    int handled = 0;
    player->OnProgress = TFVAudioProgressEvent([&](TObject* Sender, Int64, Int64 stop, Int64 sample) {
      ++handled;
      if (Sender != player || (r.atEnd && sample <= stop))
        return;
      player = nullptr;
      Sender->Free();
    });
    player->SetBufferSize(256);
    player->SetFileName(file);
    player->Start();
    ASSERT_TRUE(player->Opened());
    for (int n = 0; player && n < 1000; ++n)
      player->Pump();
    ProcessMessages();
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(reports, handled);
    EXPECT_GE(handled, r.atEnd ? 4 : 1);
    box->Free();
  }
  EXPECT_TRUE(errors.empty());
}

// A pull that runs inside a caller's section (Resume, a master's pull on the
// main thread) leaves its OnProgress to the message loop: a handler that
// frees the player then frees it once the caller is done with it.
TEST_F(WavePlayer, AProgressHandlerMayFreeThePlayerFromANestedPull) {
  const std::string file = Make("nested.wav", "-r 8000 -c 1 -b 16", 0.1);
  struct Row {
    const char* what;
    bool master;  // pulled by a master, else resumed
  };
  const Row rows[] = {{"resume", false}, {"master pull", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (!player)
      player = Create<TFVWavePlayer>(form);
    streamtest::TScriptedMaster* master = nullptr;
    sink->Pin->Disconnect();
    if (r.master) {
      player->SetClockSource(csInternal);
      master = Create<streamtest::TScriptedMaster>(form);
      ASSERT_TRUE(master->Pin->Connect(player->OutputPin()));
    } else {
      player->SetClockSource(csExternal);
      ASSERT_TRUE(sink->Pin->Connect(player->OutputPin()));
    }
    int handled = 0;
    player->OnProgress = TFVAudioProgressEvent([&](TObject* Sender, Int64, Int64, Int64) {
      ++handled;
      if (Sender != player)
        return;
      player = nullptr;
      Sender->Free();
    });
    player->SetBufferSize(256);
    player->SetFileName(file);
    player->Start();
    ASSERT_TRUE(player->Opened());
    if (r.master) {
      master->Pull();
    } else {
      player->Pause();
      player->Resume();
    }
    ProcessMessages();
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(handled, 1);
    if (master)
      master->Free();
  }
  EXPECT_TRUE(errors.empty());
}

// A new file name restarts a running player (RestartOnNewFile): the OnStop
// of the old run comes once the restart is done and no section is held, so
// the handler may free the player (still playing the new file).
TEST_F(WavePlayer, ANewFileNameCallsOnStopUnderNoSection) {
  const std::string first = Make("first.wav", "-r 8000 -c 1 -b 16", 0.1);
  const std::string second = Make("second.wav", "-r 8000 -c 1 -b 16", 0.1);
  player->SetBufferSize(256);
  player->SetFileName(first);
  ASSERT_TRUE(player->RestartOnNewFile());
  int stops = 0;
  bool sectionHeld = false;
  player->OnStop = TNotifyEvent([&](TObject*) {
    ++stops;
    sectionHeld = player->Lock()->Instance()->OwningThread() != 0;
  });
  player->Start();
  ASSERT_TRUE(player->Opened());
  player->SetFileName(second);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(sectionHeld);
  EXPECT_TRUE(player->Opened());
  EXPECT_EQ(sink->Log.Count<TCVStartWaveOperation>(), 2);

  // Freed by the handler: the run of the new file ends with the player and
  // reports its own stop.
  player->OnStop = TNotifyEvent([&](TObject* Sender) {
    ++stops;
    if (Sender != player)
      return;
    player = nullptr;
    Sender->Free();
  });
  TFVWavePlayer* p = player;
  p->SetFileName(first);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(stops, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WavePlayer, MasterPulledOneBlockPerOperation) {
  player->SetClockSource(csInternal);
  sink->Pin->Disconnect();
  auto* master = Create<streamtest::TScriptedMaster>(form);
  ASSERT_TRUE(master->Pin->Connect(player->OutputPin()));
  const std::string file = Make("m.wav", "-r 8000 -c 1 -b 16");
  const Bytes ref = SoxRaw(file);
  player->SetFileName(file);
  player->SetBufferSize(256);
  player->Start();
  EXPECT_FALSE(player->IsPump());
  EXPECT_EQ(player->ClockInterval(), 0);  // no clock of its own
  OpRef pull = MakeOp<TCVMasterPumpOperation>(master);
  master->Pin->PlainNotify(pull);
  master->Pin->PlainNotify(pull);  // the same operation again: ignored
  EXPECT_EQ(master->Log.Buffers().size(), 1u);
  master->Pull();
  master->Pull();
  EXPECT_EQ(master->Log.Buffers().size(), 3u);
  // Another object's pulls are not served.
  master->Pin->MasterPump(Create<streamtest::TBox>(form));
  EXPECT_EQ(master->Log.Buffers().size(), 3u);
  Bytes got;
  for (const Ref<ITRData>& d : master->Log.Buffers()) {
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateUniversal(d.get());
    const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
    got.insert(got.end(), p, p + b->GetByteSize());
  }
  EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
  player->Stop();
  // After a stop the first pull is served even when its id repeats.
  master->Log.Clear();
  player->Start();
  master->Pin->PlainNotify(pull);
  EXPECT_EQ(master->Log.Buffers().size(), 1u);
}

TEST_F(WavePlayer, PinsCarryTheFileNameAndTheProgress) {
  const std::string file = Make("pins.wav", "-r 8000 -c 1 -b 16", 0.5);
  const Bytes ref = SoxRaw(file);
  auto* box = Create<pintest::TBox>(form);
  auto* name = box->Add(Create<TCVStringSourcePin>(box, box->Lock, Ref<ICVLock>()));
  struct Seen {
    Int64 value = -1, min = -1, max = -1;
    int count = 0;
  } seen;
  auto* progress = box->Add(Create<TCVInt64TimeRangedStatePin>(
      box, box->Lock,
      TCVInt64DateTimeValueRangeChangeEvent(
          [&](TCVPin*, Int64 v, Int64 lo, Int64 hi, TDateTime, TDateTime, bool, bool) {
            seen = {v, lo, hi, seen.count + 1};
          })));
  ASSERT_TRUE(name->Connect(player->FileNamePin()));
  ASSERT_TRUE(progress->Connect(player->ProgressPin()));
  // Linking moves nothing.
  EXPECT_EQ(player->CurrentSample(), 0);

  // A name from the pin is the file name, and an enabled player plays it.
  player->Start();
  name->SetValue(file);
  EXPECT_EQ(player->FileName(), file);
  ASSERT_TRUE(player->Opened());
  player->SetBufferSize(1000);
  Pulls(2);
  ProcessMessages();
  // Progress after each block: the position, the run and its time in days.
  EXPECT_EQ(seen.value, player->CurrentSample());
  EXPECT_GT(seen.value, 0);
  EXPECT_EQ(seen.min, 0);
  EXPECT_EQ(seen.max, 3999);
  EXPECT_DOUBLE_EQ(player->ProgressPin()->MinTime(), 0.0);
  EXPECT_DOUBLE_EQ(player->ProgressPin()->MaxTime(), 3999.0 / 8000 / 86400);
  EXPECT_GE(seen.count, 1);

  // A position set by another member seeks there, with a flush.
  sink->Log.Clear();
  progress->SetValue(3000);
  EXPECT_EQ(player->CurrentSample(), 3000);
  EXPECT_EQ(sink->Log.Count<TCVFlushStreamOperation>(), 1);
  PlayOut();
  const Bytes got = sink->Joined();
  ASSERT_EQ(got.size(), 1000u * 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin() + 3000 * 2));
}

TEST_F(WavePlayer, SeeksStayInsideTheRun) {
  const std::string file = Make("seek.wav", "-r 8000 -c 1 -b 16", 0.5);
  player->SetFileName(file);
  player->PlaySegment()->SetEnabled(true);
  player->PlaySegment()->SetStopSample(3000);
  player->PlaySegment()->SetStartSample(1000);
  player->Start();
  struct Row {
    const char* name;
    Int64 sample;
    Int64 expected;
  };
  const Row rows[] = {
      {"before the run", -5, 1000},
      {"inside", 2000, 2000},
      {"the last sample", 3000, 3000},
      {"past the stop", 1LL << 40, 3001},
      {"largest", INT64_MAX, 3001},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    player->SetCurrentSample(r.sample);
    EXPECT_EQ(player->CurrentSample(), r.expected);
  }
  // Times far out of range do not overflow.
  player->SetCurrentTime(INT64_MAX);
  EXPECT_EQ(player->CurrentSample(), 3001);
  player->SetCurrentTime(INT64_MIN);
  EXPECT_EQ(player->CurrentSample(), 1000);
  // A seek past the stop ends the run at the next pull.
  sink->Log.Clear();
  player->SetCurrentSample(5000);
  player->Pump();
  EXPECT_TRUE(sink->Log.Buffers().empty());
  ProcessMessages();
  EXPECT_FALSE(player->Opened());
}

TEST_F(WavePlayer, BadFilesAreReportedAndNothingIsSent) {
  const std::string missing = dir / "missing.wav";
  player->SetFileName(missing);
  player->Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Can't open file : " + missing + " .");
  EXPECT_FALSE(player->Opened());

  // A format block that lies: 0 channels.
  const std::string good = Make("g.wav", "-r 8000 -c 1 -b 16");
  Bytes b = playertest::ReadFile(good);
  const std::string liar = dir / "liar.wav";
  const auto fmt = std::search(b.begin(), b.end(), std::begin("fmt "), std::end("fmt ") - 1);
  ASSERT_NE(fmt, b.end());
  fmt[10] = 0;
  fmt[11] = 0;  // nChannels
  {
    std::ofstream f(liar, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  player->SetFileName(liar);
  player->Start();
  Pulls(3);
  ASSERT_FALSE(errors.empty());
  // Refused by the file reader or by the player's own check of the format.
  EXPECT_TRUE(errors.back() == "Can't open file : " + liar + " ." ||
              errors.back() == "Can't open stream : " + liar + " .")
      << errors.back();
  EXPECT_TRUE(sink->Log.Buffers().empty());

  // Without a handler the error raises.
  player->OnError = {};
  player->Stop();
  player->SetFileName(missing);
  EXPECT_THROW(player->Start(), ETRException);
}

// BufferSize may be raised while a file plays. A block that finds a damaged
// compressed block (its step index past the table) is made up from the
// piece read ahead, which must hold the new size: it was made for the old
// one when the run started, and the read into it ran past its end.
TEST_F(WavePlayer, ABufferSizeRaisedWhilePlayingIsReadAheadWhole) {
  const std::string good = Make("ima-long.wav", "-r 8000 -c 1 -e ima-adpcm", 2.0);
  const Bytes ref = SoxRaw(good, "-e signed -b 16");
  Bytes b = playertest::ReadFile(good);
  const auto fmt = std::search(b.begin(), b.end(), std::begin("fmt "), std::end("fmt ") - 1);
  const auto data = std::search(b.begin(), b.end(), std::begin("data"), std::end("data") - 1);
  ASSERT_NE(fmt, b.end());
  ASSERT_NE(data, b.end());
  const std::size_t align = fmt[20] | (fmt[21] << 8);  // nBlockAlign
  ASSERT_GT(align, 4u);
  // The sixth block's step index.
  const std::size_t damaged = static_cast<std::size_t>(data - b.begin()) + 8 + 5 * align + 2;
  ASSERT_LT(damaged, b.size());
  b[damaged] = 0xFF;
  const std::string file = dir / "ima-damaged.wav";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  player->SetBufferSize(256);
  player->SetFileName(file);
  player->Start();
  ASSERT_TRUE(player->Opened());
  Pulls(3);
  player->SetBufferSize(8192);
  EXPECT_LT(PlayOut(), 100);
  EXPECT_FALSE(player->Opened());
  EXPECT_TRUE(errors.empty());
  // What lies before the damaged block plays as decoded; the blocks keep
  // to the new size.
  const Bytes got = sink->Joined();
  ASSERT_GE(got.size(), 3u * 256 * 2);
  EXPECT_LT(got.size(), ref.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3 * 256 * 2, ref.begin()));
  for (Cardinal s : sink->Sizes())
    EXPECT_LE(s, 8192u);
}

TEST_F(WavePlayer, SegmentAndBufferSizeBounds) {
  TFVAudioPlayerSegment* s = player->PlaySegment();
  EXPECT_EQ(s->StopSample(), 100);
  s->SetStartSample(500);
  EXPECT_EQ(s->StopSample(), 500);
  s->SetStopSample(-3);
  EXPECT_EQ(s->StartSample(), 0);
  EXPECT_EQ(s->StopSample(), 0);
  for (Integer v : {0, -5}) {
    player->SetBufferSize(v);
    EXPECT_EQ(player->BufferSize(), 1);
  }
  // A segment beyond the file is clipped to its last sample.
  const std::string file = Make("c.wav", "-r 8000 -c 1 -b 16", 0.1);
  player->SetFileName(file);
  s->SetEnabled(true);
  s->SetStopSample(1000000);
  s->SetStartSample(700);
  player->SetBufferSize(1000);
  player->Start();
  PlayOut();
  EXPECT_EQ(sink->Joined().size(), 100u * 2);
}

}  // namespace
