// Covariance files NAME.CMT for tests: the three unformatted records that the
// least-squares program leaves beside the experiment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torv::test {

// One coefficient: parameter P (from 1) takes COEF times variable V (from 1).
struct CmtCoef {
  int p;
  int v;
  float coef;
};

struct CovarianceFile {
  int ncyc = 1;
  std::vector<std::string> pname;  // 8 characters each (padded or cut)
  std::vector<std::string> vname;  // defaults to V1, V2, ... when empty
  bool with_fit = true;            // false: the older layout without FITCMT
  float fitcmt = 1.0f;
  int nvar = 0;
  // The symmetric matrix over the variables, row by row (nvar x nvar).
  std::vector<double> matrix;
  int mbw = 0;  // 0: full matrix stored in nvar(nvar+1) values; else a band
  std::vector<CmtCoef> coefs;

  // Record 2 as it would be stored: NVAL values, unused places filled with a
  // value no correct lookup may return.
  std::vector<float> stored_values() const;
};

inline constexpr float CMT_FILLER = -9999.0f;

// Bytes of one unformatted sequential record (length markers around DATA).
std::string cmt_record(const std::string& data);
// Little-endian pieces of a record.
std::string cmt_int(std::int32_t v);
std::string cmt_real(float v);

// The three records of F as bytes, and written to FILE.
std::string cmt_bytes(const CovarianceFile& f);
void write_cmt(const std::filesystem::path& file, const CovarianceFile& f);

}  // namespace torv::test
