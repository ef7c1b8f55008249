      *> One record of the inventory file (80 bytes, key ITEM-ID at
      *> position 1, 6 bytes). Shared by the transaction program and
      *> the sample items of INVENTORY.txt.
       01  INV-RECORD.
           05 INV-ID                 PIC X(6).
           05 INV-NAME               PIC X(30).
           05 INV-QTY                PIC 9(5).
           05 INV-PRICE              PIC 9(5)V99.
           05 INV-UPDATED            PIC X(8).
           05 FILLER                 PIC X(24).
