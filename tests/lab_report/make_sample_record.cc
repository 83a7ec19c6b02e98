// Writes the example laboratory report record (examples/sample-lab-record.bin)
// with the test generator: make_sample_record OUTPUT. The record uses the
// 7-bit French charset and has a results section; it holds no zero byte, so
// a host can pass it as a text. Its key is kSampleKey.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/lab_report/lab_record_maker.h"

namespace {

// Made of bytes the coded text does not hold, so that no enciphered byte is zero.
const char kSampleKey[] = "QwZ#kfx";

std::string SampleRecord() {
    const velmarix::test::LabHead head{"LABORATOIRE DU CENTRE", "CABINET DES TILLEULS", "DR MARTIN",
                                       "01"};
    const std::string rule(48, '=');
    const std::string text = "LABORATOIRE DU CENTRE - Compte rendu d'analyses\r\n" + rule + "\r\n" +
                             "Patient : DUPONT Marie, n{e le 12/04/1961   \r\n"
                             "Pr{l}vement du 07/03 @ 08h15, conserv{ @ 4[C\r\n"
                             "\r\n"
                             "H{matologie et biochimie\r\n"
                             "****LAB****\r\n"
                             "RES|GLY|Glyc{mie @ jeun|1.02|g/l|0.70-1.10|N\r\n"
                             "RES|CHOL|Cholest{rol total|2.35|g/l|1.50-2.00|H\r\n"
                             "****FIN****\r\n"
                             "Commentaire : l{g}re hausse du cholest{rol.   \r\n" +
                             rule + "\r\n";
    return velmarix::test::MakeLabRecord(head, text, kSampleKey);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_record OUTPUT\n");
        return 2;
    }
    const std::string record = SampleRecord();
    if (record.find('\0') != std::string::npos) {
        std::fprintf(stderr, "make_sample_record: the record holds a zero byte\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_sample_record: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes, key \"%s\"\n", argv[1], record.size(), kSampleKey);
    return 0;
}
