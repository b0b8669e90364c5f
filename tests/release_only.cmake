# Tests left to the release tree (see tests/CMakeLists.txt): each builds
# large images or walks a long table of layouts, volume kinds or cut
# points, so under the sanitizers it runs for minutes while reaching no
# parsing path that the sanitizer tree's smaller cases and the fuzz targets
# miss.
list(APPEND QM_RELEASE_ONLY_TESTS
  # every RAID layout over a FAT volume, striped and read back
  RaidFatTest.EveryLayoutGivesBackTheVolume
  # every kind of LVM2 logical volume, written and read back
  LvmVolumesTest.EveryKindReadsBackTheVolume
  # Storage Spaces members inside every virtual-disk format
  WssImagesTest.VirtualDisksReadBackTheVolume
  # an analysis file cut at every one of its lengths
  AnalysisLoad.EveryTruncationFailsCleanly
)
