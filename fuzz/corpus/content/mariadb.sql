/*M!999999\- enable the sandbox mode */ 
-- MariaDB dump 10.19-11.4.4-MariaDB, for debian-linux-gnu (x86_64)
--
CREATE TABLE `t` (`id` int);
INSERT INTO `t` VALUES (1),(2);
-- Dump completed on 2026-12-16 23:00:01
