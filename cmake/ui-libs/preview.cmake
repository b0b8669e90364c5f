# The preview: camera RAW photos through LibRaw (the thread-safe build, as
# the preview thread and the interface thread each decode), JPEG thumbnails
# through libjpeg, still pictures Qt cannot read through FFmpeg.
pkg_check_modules(QM_LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(QM_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(QM_FFMPEG_IMAGE REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_LIBRAW PkgConfig::QM_LIBJPEG PkgConfig::QM_FFMPEG_IMAGE)
# Windows metafiles: WMF drawn by libwmf, EMF turned into SVG by libemf2svg
# and drawn by Qt SVG. A build without one leaves that kind to the other
# decoders (it then shows as bytes).
pkg_check_modules(QM_LIBWMF IMPORTED_TARGET libwmf)
if(QM_LIBWMF_FOUND)
  target_link_libraries(qm_preview PUBLIC PkgConfig::QM_LIBWMF)
  target_compile_definitions(qm_preview PUBLIC QM_HAVE_LIBWMF)
endif()
find_path(QM_EMF2SVG_INCLUDE emf2svg.h)
find_library(QM_EMF2SVG_LIBRARY emf2svg)
find_package(Qt6 QUIET COMPONENTS Svg)
if(QM_EMF2SVG_INCLUDE AND QM_EMF2SVG_LIBRARY AND Qt6Svg_FOUND)
  target_include_directories(qm_preview PUBLIC ${QM_EMF2SVG_INCLUDE})
  target_link_libraries(qm_preview PUBLIC ${QM_EMF2SVG_LIBRARY} Qt6::Svg)
  target_compile_definitions(qm_preview PUBLIC QM_HAVE_EMF2SVG)
endif()
