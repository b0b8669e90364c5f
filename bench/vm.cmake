# The scan harness on VDI, VHD, VHDX, Parallels and QCOW images made by
# qemu-img lists what it lists on their raw conversions.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/qm-scan/CMakeLists.txt)
  add_test(NAME qm_scan_vmformats
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fixtures/check_qm_scan_vmformats.sh
            $<TARGET_FILE:qm-scan> ${QM_FIXTURE_DIR}/vmformats ${QM_FIXTURE_DIR}/vmdk ${QM_FIXTURE_DIR}/fat)
  set_tests_properties(qm_scan_vmformats PROPERTIES TIMEOUT 600)
endif()
