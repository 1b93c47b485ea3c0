#pragma once
// The IDR form of dec_ref_pic_marking() (H.264 clause 7.3.3.3).

#include <cstdint>

struct IDR_SubFunction__Dec_Ref_Pic_Marking {
  int32_t no_output_of_prior_pics_flag = 0;
  int32_t long_term_reference_flag = 0;
};
