// MP4 and MOV reassembly: the matching of sample offsets against sample hits, the runs of each
// layout, and fragmented ffmpeg videos rebuilt from a whole video-mode scan of an image.
#include "scan/mp4rebuild.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <random>

#include "core/cfgtable.h"
#include "qttestutil.h"
#include "scan/founddata.h"
#include "scan/quicktime.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"

namespace {

using namespace qttest;
using testsupport::FatCopy;
using testsupport::FatDelete;
using testsupport::MakeFatImage;
using testsupport::ShellOutput;

constexpr UINT64 kSector = 512;
UINT64 RoundUp(UINT64 v) { return (v + kSector - 1) / kSector * kSector; }

// Sample offsets of a movie whose samples of about `size` bytes start at file offset `first`.
// Their sizes differ, as coded frames do: equal sizes would match anywhere.
std::vector<UINT64> Samples(size_t n, UINT64 first = 1000, UINT64 size = 10000) {
  std::vector<UINT64> m(n);
  UINT64 at = first;
  for (size_t i = 0; i < n; ++i, at += size + (i * 7919) % 3001) m[i] = at;
  return m;
}

// Hits of samples [from, to) laid out from device byte `start` (the file's first byte there).
void AddHits(std::vector<UINT64>& h, const std::vector<UINT64>& m, size_t from, size_t to, UINT64 start) {
  for (size_t i = from; i < to; ++i) h.push_back(start + m[i]);
  std::sort(h.begin(), h.end());
}

TEST(SampleMatching, TooFewSamplesOrHitsNeverMatch) {
  std::vector<UINT64> R;
  for (size_t n : {6, 7}) {
    const std::vector<UINT64> M = Samples(n);
    std::vector<UINT64> H;
    AddHits(H, M, 0, n, 1 << 20);
    EXPECT_TRUE(MatchSamples(M, H, R)) << n;
    EXPECT_EQ(std::count(R.begin(), R.end(), 0u), ptrdiff_t(n)) << n;
    EXPECT_FALSE(MatchMoovToHits(M, H, R)) << n;
  }
  std::vector<UINT64> H5;
  AddHits(H5, Samples(5), 0, 5, 1 << 20);
  EXPECT_FALSE(MatchSamples(Samples(5), H5, R));
  // Fewer hits than half the samples: not tried, though the hits are right.
  const std::vector<UINT64> M = Samples(40);
  std::vector<UINT64> H;
  AddHits(H, M, 0, 19, 1 << 20);
  EXPECT_FALSE(MatchMoovToHits(M, H, R));
  AddHits(H, M, 19, 20, 1 << 20);
  EXPECT_TRUE(MatchMoovToHits(M, H, R));
}

TEST(SampleMatching, FragmentsAreFoundOnBothSidesOfABreak) {
  // Three fragments of 20 samples; as with length chains, the last two samples before each
  // break leave no hit, and noise hits lie around.
  const std::vector<UINT64> M = Samples(60);
  // Fragments move whole sectors: the file's first byte would lie at these places.
  const UINT64 d[3] = {UINT64(5) << 20, (UINT64(90) << 20) - 392 * kSector,
                       (UINT64(40) << 20) - 784 * kSector};
  std::vector<UINT64> H;
  AddHits(H, M, 1, 18, d[0]);
  AddHits(H, M, 20, 38, d[1]);
  AddHits(H, M, 40, 60, d[2]);
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) H.push_back(rng() % (UINT64(128) << 20));
  std::sort(H.begin(), H.end());
  std::vector<UINT64> R;
  ASSERT_TRUE(MatchMoovToHits(M, H, R));
  for (size_t i = 0; i < M.size(); ++i) {
    const UINT64 start = i < 20 ? d[0] : i < 40 ? d[1] : d[2];
    EXPECT_EQ(R[i], start + M[i]) << i;
  }
  const std::vector<UINT64> before = H;
  RemoveUsedHits(H, R);
  EXPECT_EQ(H.size(), before.size() - 55);
  for (UINT64 r : R) EXPECT_FALSE(std::binary_search(H.begin(), H.end(), r));
}

// Video records as the search files them, built by hand.
struct Movie {
  UINT64 ftypSector;
  UINT64 moovPosition;  // device byte
  DWORD moovSize;
  UINT64 mdatPosition;
  UINT64 mdatSize;
  std::vector<UINT64> samples;
};
void FileMovie(const Movie& m, PackedTime created = 0) {
  SectorInfo ftyp;
  ftyp.kind = VIDEO_FTYP;
  ftyp.start = m.ftypSector;
  ftyp.size = 32;
  auto info = std::make_shared<MoovInfo>();
  info->position = m.moovPosition;
  info->atomSize = m.moovSize;
  info->created = created;
  std::vector<DWORD> low(m.samples.begin(), m.samples.end());
  SampleTableList::Push(info->samples, MakeSampleTable(low, 5));
  SectorInfo moov;
  moov.kind = VIDEO_MOOV;
  moov.state = VALID_OK;
  moov.start = m.moovPosition / kSector;
  moov.payload = info;
  auto md = std::make_shared<MdatInfo>(MdatInfo{m.mdatPosition, m.mdatSize});
  SectorInfo mdat;
  mdat.kind = VIDEO_MDAT;
  mdat.state = VALID_OK;
  mdat.start = m.mdatPosition / kSector;
  mdat.payload = md;
  testsupport::CurrentRun().videos.push_back(ftyp);
  testsupport::CurrentRun().videos.push_back(moov);
  testsupport::CurrentRun().videos.push_back(mdat);
}
void FileHits(const std::vector<UINT64>& positions) {
  std::unique_ptr<SampleTableList> list;
  std::vector<DWORD> values(positions.begin(), positions.end());
  SampleTableList::Push(list, MakeSampleTable(values, 5));
  SectorInfo r;
  r.kind = VIDEO_SAMPLE_SIZE;
  r.state = VALID_OK;
  r.payload = std::shared_ptr<SampleTableList>(std::move(list));
  testsupport::CurrentRun().videos.push_back(r);
}
RunExtentList RunsOf(const FileInfo& f) {
  RunExtentList runs;
  RunPairsToExtents(f, runs);
  return runs;
}
std::vector<std::pair<UINT64, UINT64>> Pairs(const RunExtentList& runs) {
  std::vector<std::pair<UINT64, UINT64>> out;
  for (const RunExtent& e : runs) out.emplace_back(e.firstSector, e.sectorCount);
  return out;
}

class Mp4Rebuild : public testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    InitFileTypeTable();
    ReleaseAllSectorInfo();
  }
  void TearDown() override {
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    SetCfgValue(SoftCfgTable, u"Default-LocalName:", u"");
  }
  // The rebuilt files of the records filed so far.
  static std::vector<FileInfo> Rebuild() {
    std::vector<PartInfo> out;
    ReassembleMp4Videos(testsupport::CurrentRun().videos, PartInfo(), out);
    std::vector<FileInfo> files;
    for (PartInfo& p : out) {
      for (DWORD i = FIRST_FOUND_FILE_INDEX; i < p.NextIndex(); ++i) {
        FileInfo copy;
        if (const FileInfo* f = p.GetFile(i); f && copy.CopyFrom(f)) files.push_back(copy);
      }
      p.FreeFiles();
    }
    return files;
  }
};

TEST_F(Mp4Rebuild, MoovLastFileGetsItsRunsLengthAndName) {
  // ftyp, free and mdat header at sector 1000; samples in two fragments; the moov apart.
  const std::vector<UINT64> M = Samples(40, 48, 10000);
  const UINT64 ftyp = 1000, second = 9000;
  const UINT64 mdatSize = 8 + M.back() + 10000 - 48, moovAt = 20000 * kSector + 100;
  FileMovie({ftyp, moovAt, 3000, ftyp * kSector + 40, mdatSize, M}, MakePackedTime(2021, 3, 4, 5, 6, 7));
  std::vector<UINT64> hits;
  AddHits(hits, M, 0, 18, ftyp * kSector);
  AddHits(hits, M, 20, 40, second * kSector - RoundUp(M[20]) + kSector);
  FileHits(hits);
  SetCfgValue(SoftCfgTable, u"Default-LocalName:", u"xMP4");
  std::vector<FileInfo> files = Rebuild();
  ASSERT_EQ(files.size(), 1u);
  FileInfo& f = files[0];
  const UINT64 length = 40 + mdatSize + 3000;  // the free atom before the mdat counts
  EXPECT_EQ(f.size, length);
  EXPECT_EQ(f.typeId, VIDEO_FILE_TYPE);
  EXPECT_EQ(f.flags & (DWORD(FILE_RUNPAIRS) | DWORD(FILE_KIND_MASK)),
            DWORD(FILE_RUNPAIRS) | DWORD(KIND_FILE));
  EXPECT_EQ(f.created, MakePackedTime(2021, 3, 4, 5, 6, 7));
  EXPECT_EQ(CString(f.name), CString(u"2021-03-04_0506_3E8.mp4"));
  // First fragment up to the sector after sample 19's start, the second from there; the moov's
  // own seven sectors end the file.
  const UINT64 cut = RoundUp(ftyp * kSector + M[19]) / kSector;
  const UINT64 secondStart = second + 1 - (RoundUp(M[20]) - RoundUp(M[19])) / kSector;
  const UINT64 end = RoundUp(second * kSector - RoundUp(M[20]) + kSector + length) / kSector;
  EXPECT_EQ(Pairs(RunsOf(f)), (std::vector<std::pair<UINT64, UINT64>>{
                                  {ftyp, cut - ftyp}, {secondStart, end - 7 - secondStart}, {20000, 7}}));
  for (FileInfo& x : files) FreeFileInfo(&x);
  SetCfgValue(SoftCfgTable, u"Default-LocalName:", u"MP4");
  EXPECT_EQ(MakeVideoFileName(MakePackedTime(2021, 3, 4, 5, 6, 7), 0x1002A, GetVideoFileExt()),
            CString(u"2021-03-04_0506_2A.mov"));
}

TEST_F(Mp4Rebuild, TwoMoviesOverTheSameHitsGoToTheShorterOne) {
  const std::vector<UINT64> M = Samples(30, 48, 10000);
  std::vector<UINT64> longer = M;
  longer.push_back(M.back() + 10000);
  const UINT64 a = 1000, b = 5000;
  FileMovie({b, 70000 * kSector, 3000, b * kSector + 40, 8 + longer.back() + 10000, longer});
  FileMovie({a, 60000 * kSector, 3000, a * kSector + 40, 8 + M.back() + 10000, M});
  std::vector<UINT64> hits;
  AddHits(hits, M, 0, 30, a * kSector);
  FileHits(hits);
  std::vector<FileInfo> files = Rebuild();
  // Either movie would fit these samples; the shorter one is matched first, and its moov (at
  // sector 60000) ends the one file.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(RunsOf(files[0]).front().firstSector, a);
  EXPECT_EQ(RunsOf(files[0]).back().firstSector, 60000u);
  for (FileInfo& x : files) FreeFileInfo(&x);
}

TEST_F(Mp4Rebuild, NothingFoundAddsNoSource) {
  std::vector<PartInfo> out;
  EXPECT_EQ(ReassembleMp4Videos(testsupport::CurrentRun().videos, PartInfo(), out), 1);
  EXPECT_TRUE(out.empty());
  // Hits without a movie that matches them: still no source.
  FileHits({1000, 2000, 3000, 4000, 5000, 6000});
  EXPECT_EQ(ReassembleMp4Videos(testsupport::CurrentRun().videos, PartInfo(), out), 1);
  EXPECT_TRUE(out.empty());
}

// A noisy picture: every frame a large H.264 sample, in half-second chunks as cameras write.
std::string NoiseClip(const std::string& out, const std::string& extra = "", int seconds = 3) {
  const std::string d = std::to_string(seconds);
  return "ffmpeg -y -loglevel error -f lavfi -i "
         "\"nullsrc=s=320x240:r=25:d=" +
         d + ",geq=lum='random(1)*255':cb=128:cr=128\" -f lavfi -i sine=duration=" + d +
         " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac -shortest -chunk_duration 500000 " +
         extra + " " + out;
}

std::string Sha256(const BYTE* p, size_t n) {
  BYTE h[SHA256_DIGEST_LENGTH];
  SHA256(p, n, h);
  std::string s;
  for (BYTE b : h) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
  return s;
}

struct Piece {
  int file;
  UINT64 offset, length;  // in the file
  UINT64 sector = 0;      // where it lies in the image
};

// The pieces laid out in order from sector 3000 in noise, 200 to 3200 sectors apart (each piece
// then starts at a multiple of `align` sectors), as image `img` of 24 MiB.
void WritePieces(const std::string& img, const std::vector<std::vector<BYTE>>& files,
                 std::vector<Piece>& pieces, UINT64 align = 1) {
  std::mt19937 rng(11);
  // Smaller than the 32 MiB the unit search reads from each block: it takes what there is.
  const UINT64 sectors = UINT64(24) << 11;
  std::vector<BYTE> image(sectors * kSector);
  for (BYTE& b : image) b = BYTE(rng());
  UINT64 at = 3000;
  for (Piece& p : pieces) {
    at = (at + align - 1) / align * align;
    p.sector = at;
    ASSERT_LE(at * kSector + p.length, image.size());
    std::memcpy(image.data() + at * kSector, files[size_t(p.file)].data() + p.offset, p.length);
    at += (p.length + kSector - 1) / kSector + 200 + rng() % 3000;
  }
  std::ofstream(img, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

struct Rebuilt {
  std::u16string name;
  PackedTime created = 0;
  std::vector<BYTE> data;
  RunExtentList runs;
};

// A whole MP4 video-mode scan of the image (as a volume of fsCode, if given); the rebuilt videos
// by the first sector of their first run, read through their own runs.
std::map<UINT64, Rebuilt> ScanForVideos(const std::string& img, DWORD fsCode = FS_NONE) {
  ScanObserver obs;
  InstallObserver(obs);
  ScanState state{SCAN_RUNNING};
  EXPECT_TRUE(ScanImageFile(img, MODE_VIDEO, state, true, fsCode, VIDEOSCAN_MP4));
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  // The end of the scan added the "VideoFile" source.
  FileStore& store = TheFileStore();
  DWORD id = 0;
  for (DWORD s = 0; s < store.SourceCount(); ++s)
    if (const PartInfo* p = store.SourceRecord(s);
        p && p->fsCode == FS_FOUNDFILES && p->caption == GetLangText(u"VideoFile"))
      id = s;
  std::map<UINT64, Rebuilt> rebuilt;
  if (id == 0) {
    ADD_FAILURE() << "no video source";
    return rebuilt;
  }
  const PartInfo& videos = *store.SourceRecord(id);
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < videos.NextIndex(); ++i) {
    const FileInfo* f = videos.GetFile(i);
    if (!f || f->IsFolder()) continue;
    EXPECT_TRUE(f->flags & FILE_RUNPAIRS);
    Rebuilt r{std::u16string(f->name), f->created, std::vector<BYTE>(f->size), RunsOf(*f)};
    EXPECT_EQ(ReadFoundFileData(id, i, r.data.data(), r.data.size()), f->size);
    rebuilt[RunsOf(*f).front().firstSector] = std::move(r);
  }
  return rebuilt;
}

TEST_F(Mp4Rebuild, FragmentedFfmpegVideosAreRebuiltFromAVideoScan) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir("mp4rebuild");
  ASSERT_TRUE(Shell(NoiseClip(dir / "last.mp4")));
  ASSERT_TRUE(Shell(NoiseClip(dir / "first.mp4", "-movflags +faststart")));
  // Moov last as the muxer writes it; moov first with a 64-bit mdat header.
  const std::vector<std::vector<BYTE>> files = {ReadAll(dir / "last.mp4"),
                                                WithWideMdat(ReadAll(dir / "first.mp4"))};
  const std::vector<UINT64> samples[] = {VideoPacketOffsets(dir / "last.mp4"),
                                         VideoPacketOffsets(dir / "first.mp4")};
  ASSERT_FALSE(files[1].empty());
  ASSERT_EQ(samples[0].size(), 75u);
  // The first file breaks inside samples at cluster boundaries (64 KiB, then an odd 32 KiB one),
  // and comes back exact; the second at arbitrary sectors, inside samples.
  const UINT64 a1 = ClusterCut(samples[0], 0.25, 65536), a2 = ClusterCut(samples[0], 0.65, 32768);
  ASSERT_TRUE(a1 > 0 && a2 > a1);
  const UINT64 b1 = 900 * 1024 + 7 * 512, b2 = 1900 * 1024 + 3 * 512;
  std::vector<Piece> pieces = {{0, 0, a1},
                               {1, 0, b1},
                               {0, a1, a2 - a1},
                               {1, b1, b2 - b1},
                               {0, a2, files[0].size() - a2},
                               {1, b2, files[1].size() - b2}};
  const std::string img = dir / "video.img";
  WritePieces(img, files, pieces);
  std::map<UINT64, Rebuilt> found = ScanForVideos(img);
  std::map<UINT64, std::vector<BYTE>> rebuilt;
  for (auto& [sector, r] : found) rebuilt[sector] = std::move(r.data);
  ASSERT_EQ(rebuilt.size(), 2u);
  const std::vector<BYTE>& last = rebuilt[pieces[0].sector];
  const std::vector<BYTE>& first = rebuilt[pieces[1].sector];
  EXPECT_EQ(Sha256(last.data(), last.size()), Sha256(files[0].data(), files[0].size()));
  // Each break of the second file damages at most the sample it cuts through.
  ASSERT_EQ(first.size(), files[1].size());
  const std::vector<UINT64>& m = samples[1];
  auto cutSample = [&](UINT64 cut) {
    const auto it = std::upper_bound(m.begin(), m.end(), cut);
    return std::make_pair(*(it - 1), *it);
  };
  const auto s1 = cutSample(b1), s2 = cutSample(b2);
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == files[1][i]) continue;
    ASSERT_TRUE((i >= s1.first && i < s1.second) || (i >= s2.first && i < s2.second)) << "byte " << i;
  }
}

// A rebuilt video is named after its movie's creation time, or after where it was found when the
// movie names none (ffmpeg's default, a camera without a clock: never the 32-bit wrap to 2040);
// its extension follows its brand, whatever the configured product.
TEST_F(Mp4Rebuild, RebuiltVideosAreNamedByTheirTimeOrTheirPlaceAndTheirBrand) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir("mp4names");
  ASSERT_TRUE(Shell(NoiseClip(dir / "notime.mp4", "", 1)));
  ASSERT_TRUE(Shell(NoiseClip(dir / "timed.mp4", "-metadata creation_time=2021-03-04T05:06:07Z", 1)));
  const std::vector<std::vector<BYTE>> files = {ReadAll(dir / "notime.mp4"), ReadAll(dir / "timed.mp4")};
  std::vector<Piece> pieces = {{0, 0, files[0].size()}, {1, 0, files[1].size()}};
  const std::string img = dir / "video.img";
  WritePieces(img, files, pieces);
  std::map<UINT64, Rebuilt> rebuilt = ScanForVideos(img);
  ASSERT_EQ(rebuilt.size(), 2u);
  const Rebuilt& notime = rebuilt[pieces[0].sector];
  const Rebuilt& timed = rebuilt[pieces[1].sector];
  EXPECT_EQ(notime.data, files[0]);
  EXPECT_EQ(timed.data, files[1]);
  EXPECT_EQ(notime.created, 0u);
  EXPECT_EQ(CString(notime.name),
            FormatText(u"0x%llX.mp4", static_cast<unsigned long long>(pieces[0].sector)));
  EXPECT_EQ(timed.created, MakePackedTime(2021, 3, 4, 5, 6, 7));
  EXPECT_EQ(CString(timed.name), FormatText(u"2021-03-04_0506_%X.mp4", unsigned(pieces[1].sector & 0xFFFF)));

  const struct {
    const char* brand;
    const char16_t* ext;
  } brands[] = {{"qt  ", u"mov"}, {"isom", u"mp4"}, {"mp42", u"mp4"}, {"avc1", u"mp4"}, {"3gp5", u"3gp"},
                {"3g2a", u"3g2"}, {"M4V ", u"m4v"}, {"M4VH", u"m4v"}, {"M4A ", u"m4a"}};
  for (const auto& b : brands)
    EXPECT_EQ(VideoBrandExt(reinterpret_cast<const BYTE*>(b.brand)), CString(b.ext)) << b.brand;
  // A brand that is not text says nothing: the configured extension.
  const BYTE binary[4] = {0, 1, 2, 3};
  EXPECT_EQ(VideoBrandExt(binary), GetVideoFileExt());
}

// A faststart video (moov first) of which only the first part is on the device: the samples
// past it do not read as coded units where the file would go on, so it is written only as far
// as its data was found, and named as partial.
TEST_F(Mp4Rebuild, AFaststartVideoWithoutItsTailIsWrittenOnlyAsFarAsFoundAndMarkedPartial) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir("mp4partial");
  ASSERT_TRUE(Shell(NoiseClip(dir / "first.mp4", "-movflags +faststart")));
  // As ffmpeg writes it: a free atom between the moov and the mdat.
  const std::vector<std::vector<BYTE>> files = {ReadAll(dir / "first.mp4")};
  const std::vector<UINT64> samples = VideoPacketOffsets(dir / "first.mp4");
  ASSERT_FALSE(files[0].empty());
  // Cut at a 64 KiB cluster boundary inside a sample, the file's start at a 1 MiB boundary: the
  // most aligned place the units leave is the cut.
  const UINT64 cut = ClusterCut(samples, 0.6, 65536);
  ASSERT_GT(cut, 0u);
  std::vector<Piece> pieces = {{0, 0, cut}};
  const std::string img = dir / "video.img";
  WritePieces(img, files, pieces, 2048);
  std::map<UINT64, Rebuilt> rebuilt = ScanForVideos(img);
  ASSERT_EQ(rebuilt.size(), 1u);
  const Rebuilt& r = rebuilt.begin()->second;
  EXPECT_EQ(rebuilt.begin()->first, pieces[0].sector);
  EXPECT_EQ(CString(r.name),
            FormatText(u"0x%llX_partial.mp4", static_cast<unsigned long long>(pieces[0].sector)));
  ASSERT_EQ(r.data.size(), cut);
  EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), files[0].begin()));
}

// The clusters mshowfat gives a file of a FAT image ("::/a <803-902> <1003-1066>").
std::vector<std::pair<UINT64, UINT64>> FatClusterRanges(const std::string& img, const std::string& file) {
  const std::string out = ShellOutput("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + img + "' ::/" + file);
  std::vector<std::pair<UINT64, UINT64>> ranges;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    unsigned long long a = 0, b = 0;
    if (std::sscanf(out.c_str() + at, "<%llu-%llu>", &a, &b) == 2) ranges.emplace_back(a, b);
  }
  return ranges;
}

// A video copied onto a full FAT32 volume fills the holes deleted files left: its middle piece
// of 100 clusters lies between two live files, too short for the matching to find, and the
// video is deleted. The volume's image vol; the video's bytes and the sectors of the volume
// (inclusive ranges) that live files own.
struct FatVolumeWithDeletedVideo {
  std::vector<BYTE> video;
  std::vector<std::pair<UINT64, UINT64>> live;
};
void MakeFatVolumeWithDeletedVideo(const TempDir& dir, const std::string& vol, const std::string& mkfsOptions,
                                   FatVolumeWithDeletedVideo& out) {
  ASSERT_TRUE(Shell(NoiseClip(dir / "v.mp4", "", 1)));
  out.video = ReadAll(dir / "v.mp4");
  ASSERT_TRUE(MakeFatImage(vol, "40M", mkfsOptions));
  // Holes of 800, 100 and 1400 clusters between live files; the rest of the volume filled.
  const struct {
    const char* name;
    int clusters;
  } files[] = {{"hole1", 800}, {"live1", 100}, {"hole2", 100}, {"live2", 64}, {"hole3", 1400}};
  std::mt19937 rng(5);
  auto writeNoise = [&](const std::string& path, UINT64 bytes) {
    std::vector<BYTE> data(bytes);
    for (BYTE& b : data) b = BYTE(rng());
    testsupport::WriteAll(path, data);
  };
  for (const auto& f : files) {
    const std::string path = dir / f.name;
    writeNoise(path, UINT64(f.clusters) * 512);
    ASSERT_TRUE(FatCopy(vol, {path}, f.name));
  }
  std::string free = ShellOutput("MTOOLS_SKIP_CHECK=1 mdir -i '" + vol + "' :: | grep 'bytes free'");
  free.erase(std::remove_if(free.begin(), free.end(), [](char c) { return c < '0' || c > '9'; }), free.end());
  ASSERT_FALSE(free.empty());
  const std::string filler = dir / "filler";
  writeNoise(filler, std::stoull(free));
  ASSERT_TRUE(FatCopy(vol, {filler}, "filler"));
  for (const char* hole : {"hole1", "hole2", "hole3"}) ASSERT_TRUE(FatDelete(vol, hole));
  ASSERT_TRUE(FatCopy(vol, {dir / "v.mp4"}, "v.mp4"));
  const auto placed = FatClusterRanges(vol, "v.mp4");
  ASSERT_EQ(placed.size(), 3u);  // the three holes
  ASSERT_EQ(placed[1].second - placed[1].first + 1, 100u);
  ASSERT_TRUE(FatDelete(vol, "v.mp4"));

  // Sectors the live files own: data area start from the boot sector, 512-byte clusters.
  const std::vector<BYTE> boot = ReadAll(vol);
  const UINT64 dataStart = Le16(boot.data() + 14) + UINT64(boot[16]) * Le32(boot.data() + 36);
  for (const char* name : {"live1", "live2", "filler"})
    for (const auto& [a, b] : FatClusterRanges(vol, name))
      out.live.emplace_back(dataStart + a - 2, dataStart + b - 2);
  ASSERT_FALSE(out.live.empty());
}

// The video rebuilt from a scan of img byte for byte, none of its runs on a live file's sectors
// (volume sectors placed at volumeStart).
void ExpectRebuiltAroundLiveFiles(const std::map<UINT64, Rebuilt>& rebuilt,
                                  const FatVolumeWithDeletedVideo& v, UINT64 volumeStart) {
  ASSERT_EQ(rebuilt.size(), 1u);
  const Rebuilt& r = rebuilt.begin()->second;
  for (const RunExtent& e : r.runs)
    for (const auto& [a, b] : v.live)
      EXPECT_TRUE(e.firstSector + e.sectorCount <= volumeStart + a || e.firstSector > volumeStart + b)
          << "run at " << e.firstSector << " of " << e.sectorCount << " sectors holds live sectors "
          << volumeStart + a;
  EXPECT_EQ(Sha256(r.data.data(), r.data.size()), Sha256(v.video.data(), v.video.size()));
}

// The piece is not taken from the live file that follows the first one (where the video would
// go on if it were whole); the video goes on in the free clusters, and comes back byte for byte.
TEST_F(Mp4Rebuild, ADeletedVideoOnAFatVolumeNeverTakesALiveFilesClusters) {
  for (const char* tool : {"ffmpeg", "mkfs.fat", "mcopy", "mdel", "mdir", "mshowfat"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir("mp4fat");
  const std::string img = dir / "vol.img";
  FatVolumeWithDeletedVideo v;
  ASSERT_NO_FATAL_FAILURE(MakeFatVolumeWithDeletedVideo(dir, img, "-F 32 -s 1", v));
  ExpectRebuiltAroundLiveFiles(ScanForVideos(img, FS_FAT32), v, 0);
}

// The same volume as a partition at 1 MiB of a disk image with a partition table, the whole
// disk scanned: the volume the scan finds there gives its allocation all the same, counted from
// where the volume starts.
TEST_F(Mp4Rebuild, ADeletedVideoOnAFatPartitionOfAScannedDiskNeverTakesALiveFilesClusters) {
  for (const char* tool : {"ffmpeg", "mkfs.fat", "mcopy", "mdel", "mdir", "mshowfat", "sfdisk"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir("mp4fatdisk");
  constexpr UINT64 kStart = 2048;
  const std::string vol = dir / "vol.img", disk = dir / "disk.img";
  FatVolumeWithDeletedVideo v;
  ASSERT_NO_FATAL_FAILURE(
      MakeFatVolumeWithDeletedVideo(dir, vol, "-F 32 -s 1 -h " + std::to_string(kStart), v));
  const std::vector<BYTE> volume = ReadAll(vol);
  std::vector<BYTE> image(kStart * kSector);
  image.insert(image.end(), volume.begin(), volume.end());
  image.resize(image.size() + 2048 * kSector);
  testsupport::WriteAll(disk, image);
  const std::string table =
      "label: dos\n" + std::to_string(kStart) + "," + std::to_string(volume.size() / kSector) + ",c\n";
  ASSERT_TRUE(Shell("printf '" + table + "' | sfdisk -q '" + disk + "' >/dev/null"));
  ExpectRebuiltAroundLiveFiles(ScanForVideos(disk), v, kStart);
}

}  // namespace
