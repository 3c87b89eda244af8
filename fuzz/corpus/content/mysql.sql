-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)
--
-- Host: localhost    Database: shop

DROP TABLE IF EXISTS `t`;
CREATE TABLE `t` (`id` int NOT NULL, PRIMARY KEY (`id`));
INSERT INTO `t` VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10);

-- Dump completed on 2026-12-16 23:00:01
