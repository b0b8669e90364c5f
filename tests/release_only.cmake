# Tests left to the release tree (see tests/CMakeLists.txt): each builds
# large images, asks for a gibibyte at once, or walks a long table of
# layouts, volume kinds or cut points, so under the sanitizers it runs for
# a minute or more while reaching no parsing path that the sanitizer tree's
# smaller cases and the fuzz targets miss.
list(APPEND QM_RELEASE_ONLY_TESTS
  # every RAID layout over a FAT volume, striped and read back
  RaidFatTest.EveryLayoutGivesBackTheVolume
  # the parameter search over every Linux level and order of two shuffled
  # sets (the search's small cases stay)
  RaidSearchPhotoTest.ShuffledMembersGiveTheirTrueLayout
  # the same search over an ext4 and a UFS2 volume scored by their listings
  RaidSearchPhotoTest.InodeVolumesScoreTheirTrueLayout
  # every md metadata version, level and layout, made by mdadm
  MdImagesTest.EveryVersionLevelAndLayoutReadsBackTheVolume
  # every controller set of the generator, and the deep search over them
  CtlImagesTest.EverySetReadsBackThePhotoVolume
  CtlImagesTest.TheDeepSearchFindsDdfWithoutAnchors
  # every dynamic-disk volume kind, and ldmtool's reading of them
  LdmImagesTest.EveryVolumeKindReadsBackTheVolume
  LdmImagesTest.LdmtoolAgrees
  # every kind of LVM2 logical volume, written and read back
  LvmVolumesTest.EveryKindReadsBackTheVolume
  # Storage Spaces members inside every virtual-disk format
  WssImagesTest.VirtualDisksReadBackTheVolume
  # a VMFS file past 2 GiB, and reads and arrays of a whole gibibyte
  Vmfs.SubBlocksPastTwoGibibytesInsideTheirFileRead
  ReadSectorsTest.OneGiBIsTheLargestRead
  ArrayLength.OneGiBElementsSucceedsWhenMemoryAllows
  # an analysis file cut at every one of its lengths
  AnalysisLoad.EveryTruncationFailsCleanly
)

# Qt's event delivery is not written to be unwound through: a throw from a
# slot inside a mouse event leaves the event's own records behind, which the
# leak checker then reports as the test's. The release tree runs it.
list(APPEND QM_RELEASE_ONLY_TESTS
  Application.AThrowFromASlotIsToldAndTheWindowGoesOn
)
