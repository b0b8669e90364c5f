// The vendor table of the RAID parameter search: the levels, block orders
// and stripe units each maker's controllers and software RAID offer.
#include "raid/uRaidAutodetect.h"
#include "raid/e_uRaid.h"

namespace {

// Lets the table write a short list of stripe units in braces, for makers whose choices are not a
// run of doublings.
std::vector<int32_t> Sizes(std::initializer_list<int32_t> kib) { return std::vector<int32_t>(kib); }

// Powers of two from..to KiB.
std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  // Doubling from 16 to 1024 gives 16, 32, 64, 128, 256, 512 and 1024. The s > 0 test also stops a
  // start of 0, which would otherwise double to 0 forever.
  for (int32_t s = from; s > 0 && s <= to; s *= 2) out.push_back(s);
  return out;
}

}  // namespace

// Appends one level to a maker's entry, converting sizes from KiB to the bytes the row stores.
void TRaidAutodetect::AddVendorRow(TRaidVendorInfos& Vendors, TRaidManufacturer AManufacturer, TRaidType ARaidType,
                                   TRaidBlockOrders ABlockOrders, const std::vector<int32_t>& ABlockSizesKiB,
                                   int32_t ADefaultBlockSizeKiB, int32_t ARotateParity, bool AParityGroupOffset) {
  // Only the last entry is compared, so a maker's rows must be added one after another. A later
  // return to the same maker would open a second entry, which SearchRows never reaches because it
  // stops at the first match.
  if (Vendors.empty() || Vendors.back().Manufacturer != AManufacturer) {
    Vendors.emplace_back();
    Vendors.back().Manufacturer = AManufacturer;
  }
  TRaidVendorType row;
  row.RaidType = ARaidType;
  row.BlockOrders = ABlockOrders;
  for (int32_t k : ABlockSizesKiB) row.BlockSizes.push_back(k * 1024);
  // A default of 0 leaves the list empty, as for the mirror and JBOD rows, which have no stripe
  // unit.
  if (ADefaultBlockSizeKiB > 0) row.DefaultBlockSizes.push_back(ADefaultBlockSizeKiB * 1024);
  row.ParityGroupOffsets = {AParityGroupOffset};
  row.RotateParity = ARotateParity;
  // Zero means the first parity move comes after RotateParity rows, like the later ones.
  row.RotateFirstParity = 0;
  Vendors.back().Raids.push_back(std::move(row));
}

// Shared rows for several makers that differ here only in the default stripe unit.
void TRaidAutodetect::AddDDFVendorRows(TRaidVendorInfos& Vendors, TRaidManufacturer m, int32_t def) {
  const std::vector<int32_t> sizes = Range(8, 1024);
  AddVendorRow(Vendors, m, rt0, {}, sizes, def);
  AddVendorRow(Vendors, m, rt1, {}, {}, 0);
  AddVendorRow(Vendors, m, rt5, {rboLeftSynchronous}, sizes, def);
  AddVendorRow(Vendors, m, rt6, {rboLeftSynchronous}, sizes, def);
  AddVendorRow(Vendors, m, rt10, {}, sizes, def);
  // The 0 keeps parity moving on every row and is passed only to reach the last argument, which
  // shifts each group's rotation by its group.
  AddVendorRow(Vendors, m, rt50, {rboLeftSynchronous}, sizes, def, 0, true);
  AddVendorRow(Vendors, m, rt60, {rboLeftSynchronous}, sizes, def, 0, true);
}

// Rebuilds the whole table on each call, completes only the matching maker's rows and returns a
// copy of them. A maker with no entry, such as rm3Ware, gives an empty list.
TRaidVendorTypes TRaidAutodetect::SearchRows(TRaidManufacturer AManufacturer) {
  TRaidVendorInfos vendors;
  FillVendors(vendors);
  for (TRaidVendorInfo& v : vendors)
    if (v.Manufacturer == AManufacturer) {
      for (TRaidVendorType& row : v.Raids) TRaid::CompleteVendorRow(row);
      return v.Raids;
    }
  return {};
}

// Clears the list first, so filling a used one does not duplicate rows. Each maker's rows form one
// unbroken run, as AddVendorRow needs.
void TRaidAutodetect::FillVendors(TRaidVendorInfos& Vendors) {
  Vendors.clear();
  const std::vector<int32_t> adaptec = Range(16, 1024);
  AddVendorRow(Vendors, rmAdaptec, rt0, {}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt1, {}, {}, 0);
  AddVendorRow(Vendors, rmAdaptec, rt5, {rboLeftAsynchronous}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt6, {rboLeftAsynchronousQP}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt1e, {rboInterleaved}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt5ee, {rboLeftAsynchronous}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt10, {}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt50, {rboLeftAsynchronous}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rt60, {rboLeftAsynchronousQP}, adaptec, 256);
  AddVendorRow(Vendors, rmAdaptec, rtJbod, {}, {}, 0);

  const std::vector<int32_t> apple = Range(16, 256);
  AddVendorRow(Vendors, rmApple, rt0, {}, apple, 32);
  AddVendorRow(Vendors, rmApple, rt1, {}, {}, 0);
  AddVendorRow(Vendors, rmApple, rt10, {}, apple, 32);
  AddVendorRow(Vendors, rmApple, rtJbod, {}, {}, 0);

  AddVendorRow(Vendors, rmHP, rt0, {}, Sizes({256}), 256);
  AddVendorRow(Vendors, rmHP, rt1, {}, {}, 0);
  // Parity stays in one position for 16 rows before it moves, unlike the other makers' rows.
  AddVendorRow(Vendors, rmHP, rt5, {rboHP}, Sizes({256}), 256, 16);
  AddVendorRow(Vendors, rmHP, rt6, {rboHP}, Sizes({256}), 256, 16);
  AddVendorRow(Vendors, rmHP, rt10, {}, Sizes({256}), 256);
  AddVendorRow(Vendors, rmHP, rt50, {rboHP}, Sizes({256}), 256, 16);
  AddVendorRow(Vendors, rmHP, rt60, {rboHP}, Sizes({256}), 256, 16);

  AddVendorRow(Vendors, rmIntel, rt0, {}, Range(4, 128), 64);
  AddVendorRow(Vendors, rmIntel, rt1, {}, {}, 0);
  AddVendorRow(Vendors, rmIntel, rt5, {rboLeftAsynchronous}, Range(16, 128), 128);
  AddVendorRow(Vendors, rmIntel, rt10, {}, Range(4, 64), 64);

  const std::vector<int32_t> mdSizes = Range(4, 1024);
  AddVendorRow(Vendors, rmLinux, rt0, {}, mdSizes, 512);
  AddVendorRow(Vendors, rmLinux, rt1, {}, {}, 0);
  AddVendorRow(Vendors, rmLinux, rt4, {rboRightParity}, mdSizes, 512);
  // One row carries all four rotations as alternatives, sharing the same sizes and default.
  AddVendorRow(Vendors, rmLinux, rt5,
               {rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous}, mdSizes, 512);
  AddVendorRow(Vendors, rmLinux, rt6,
               {rboRightSynchronous, rboRightAsynchronous, rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q}, mdSizes,
               512);
  AddVendorRow(Vendors, rmLinux, rt1e, {rboNear, rboInterleaved, rboFar}, mdSizes, 512);
  AddVendorRow(Vendors, rmLinux, rt10, {}, mdSizes, 512);

  AddVendorRow(Vendors, rmUnraid, rtUnraid, {}, {}, 0);
  AddVendorRow(Vendors, rmUnraid, rtUnraidDP, {}, {}, 0);

  AddVendorRow(Vendors, rmWindows, rt0, {}, Sizes({64}), 64);
  AddVendorRow(Vendors, rmWindows, rt1, {}, {}, 0);
  AddVendorRow(Vendors, rmWindows, rt5, {rboLeftSynchronous}, Sizes({64}), 64);
  AddVendorRow(Vendors, rmWindows, rtJbod, {}, {}, 0);

  AddDDFVendorRows(Vendors, rmDell, 64);
  AddDDFVendorRows(Vendors, rmFujitsu, 64);
  AddDDFVendorRows(Vendors, rmIBM, 128);
  AddDDFVendorRows(Vendors, rmNEC, 64);
  AddDDFVendorRows(Vendors, rmOracle, 64);
}
