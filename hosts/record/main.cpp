#include "hosts/record/record.h"

int main(int argc, char** argv) {
  return record::Run(argc, argv);
}
