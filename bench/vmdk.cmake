# The scan harness on VMware disks made by qemu-img lists what it lists on the raw disk.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/qm-scan/CMakeLists.txt)
  add_test(NAME qm_scan_vmdk
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fixtures/check_qm_scan_vmdk.sh
            $<TARGET_FILE:qm-scan> ${QM_FIXTURE_DIR}/vmdk ${QM_FIXTURE_DIR}/fat)
  set_tests_properties(qm_scan_vmdk PROPERTIES TIMEOUT 300)
endif()
