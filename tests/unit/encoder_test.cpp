/*
 * Tests the media helpers. parseTime turns "H:M:S" text into seconds. ilerlemeOku turns progress
 * lines read from a pipe into percentage text. KodlayiciArgumanlari builds an encoder argument
 * list from a MIME type. Uzanti and KodlanabilirAd check file names.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "sistem/VemoraDosya/yardimcilar.hpp"

using namespace VemoraDosya;

TEST(ParseTime, Table) {
  struct Case {
    const char* in;
    double seconds;
    const char* error;
  } cases[] = {{"00:01:02.50", 62.5, nullptr},        {"01:00:00,25", 3600.25, nullptr},
               {"1:2", 0, "Geçersiz zaman formatı"},  {"a:b:c:d", 0, "Geçersiz zaman formatı"},
               {"xx:00:01", 0, "strconv.Atoi: parsing \"xx\": invalid syntax"},
               {"00:yy:01", 0, "strconv.Atoi: parsing \"yy\": invalid syntax"},
               {"00:00:zz", 0, "strconv.ParseFloat: parsing \"zz\": invalid syntax"}};
  for (const auto& c : cases) {
    ZamanSonucu r = parseTime(c.in);
    if (c.error) {
      EXPECT_EQ(r.hata.value_or(""), c.error) << c.in;
    } else {
      EXPECT_FALSE(r.hata) << c.in;
      EXPECT_DOUBLE_EQ(r.saniye, c.seconds) << c.in;
    }
  }
}

namespace {
// Runs ilerlemeOku on a pipe and returns what it printed, passing the error text back through
// errors when asked.
std::string progress_of(const std::string& input, double duration, std::string* errors = nullptr) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      // Writes at most 7 bytes at a time, so lines reach the reader split across several reads.
      ssize_t n = ::write(fds[1], input.data() + done, std::min<std::size_t>(7, input.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  std::string out, err;
  ilerlemeOku(fds[0], duration, [&](const std::string& s) { out += s; }, [&](const std::string& s) { err += s; });
  writer.join();
  if (errors) *errors = err;
  return out;
}
}  // namespace

TEST(ProgressReader, PercentagesEndMarkerAndLongLines) {
  // out_time 5 s of a 10 s duration gives 50%, ended by \r so the line overwrites itself.
  EXPECT_EQ(progress_of("frame=1\nout_time=00:00:05.00\nprogress=continue\n", 10), "İlerleme: 50%\r");
  // 15 s of 10 prints 150% uncapped. The end marker prints 100% with \n, and the time line after
  // it prints nothing.
  EXPECT_EQ(progress_of("time=00:00:15.00\nprogress=end.100%\ntime=00:00:01.00\n", 10),
            "İlerleme: 150%\rİlerleme: 100%\n");
  EXPECT_EQ(progress_of("time=00:00:05.00\nprogress=end\n", 0), "");  // no duration, no percentage
  // 3.33 of 10 prints 33%, the fraction truncated.
  EXPECT_EQ(progress_of("time=00:00:03.33", 10), "İlerleme: 33%\r");  // a last line without line feed
  std::string errors;
  // A 70000-byte line stops the reader with an error, so the valid line after it is never reached.
  EXPECT_EQ(progress_of(std::string(70000, 'x') + "\ntime=00:00:05.00\n", 10, &errors), "");
  EXPECT_EQ(errors, "Error reading FFmpeg stdout: token too long\n");
}

TEST(EncoderArguments, ClassesNamesAndSafety) {
  auto image = KodlayiciArgumanlari("image/png", "IN", "OUT");
  // application/octet-stream is given the video list.
  auto video = KodlayiciArgumanlari("application/octet-stream", "IN", "OUT");
  auto audio = KodlayiciArgumanlari("audio/mpeg", "IN", "OUT");
  ASSERT_TRUE(image && video && audio);
  // The lists as specified, each behind the two items that keep the input a plain local file.
  EXPECT_EQ(image->size(), 2u + 18u);
  EXPECT_EQ(video->size(), 2u + 35u);
  EXPECT_EQ(audio->size(), 2u + 18u);
  for (const auto* args : {&*image, &*video, &*audio}) {
    EXPECT_EQ((*args)[0], "-protocol_whitelist");
    EXPECT_EQ((*args)[1], "file");
    EXPECT_EQ((*args)[2], "-i");
    EXPECT_EQ((*args)[3], "IN");
    // Each list ends with the output path followed by -progress pipe:1, which sends progress lines
    // to stdout for ilerlemeOku.
    EXPECT_EQ(args->end()[-3], "OUT");
    EXPECT_EQ(args->end()[-2], "-progress");
    EXPECT_EQ(args->end()[-1], "pipe:1");
  }
  EXPECT_EQ((*video)[5], "h264_nvenc");
  EXPECT_FALSE(KodlayiciArgumanlari("application/pdf", "IN", "OUT"));
  // The MIME match is case-sensitive, and types outside the three classes give no list.
  EXPECT_FALSE(KodlayiciArgumanlari("Image/png", "IN", "OUT"));

  EXPECT_EQ(Uzanti("photo.JPG"), ".JPG");
  // A dot before the last slash belongs to a folder, not to an extension.
  EXPECT_EQ(Uzanti("a.b/c"), "");
  EXPECT_EQ(Uzanti("noext"), "");
  for (const char* ok : {"a.png", "clip.mp4", "x.tar.gz", "a.12345678"}) EXPECT_TRUE(KodlanabilirAd(ok)) << ok;
  // An extension must be 1 to 8 letters or digits, and a % anywhere in the name refuses it.
  for (const char* bad : {"noext", "a.", "a.123456789", "img%03d.png", "a.p-g", "a.png%"})
    EXPECT_FALSE(KodlanabilirAd(bad)) << bad;
}
